/*
 * Saves a file handed over by the page to a place the user picks, in stages. begin_download opens
 * one active save under a random token, owned by the page URL without its fragment, and on the
 * blocking pool asks for a target through the save dialog and creates a temporary file in the
 * target's folder. write_download then adds chunks strictly in order at the expected offset,
 * finish_download flushes the temporary file, renames it onto the target and keeps it as the
 * finished save, and cancel_download throws the active save away. Every stage checks the token,
 * the owner and the idle limit again, and mirrors its progress into the shell store's download
 * records. A process-wide set of temporary paths lets an exit delete them even when the downloads
 * state cannot be locked.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "app.h"
#include "dispatch.h"
#include "settings_file.h"
#include "shell_store.h"
#include "url.h"
#include "url_policy.h"
#include "utf8.h"
#include "workbench.h"

namespace corvale {

namespace {

namespace fs = std::filesystem;

// Returned by sanitize_download_name when nothing is left of the proposed name after cleaning and
// trimming.
constexpr std::string_view kDefaultSaveName = "Corvale-download";
// Put before a cleaned name whose stem is a reserved device name, so "con.txt" becomes
// "Corvale-con.txt".
constexpr std::string_view kReservedPrefix = "Corvale-";
// Counted in code points of the output, before trimming; dropped control characters do not use it
// up.
constexpr std::size_t kKeptNameChars = 140;
constexpr std::string_view kSaveDialogTitle = "Save your file";

// ---------------------------------------------------------------------------------------
// Temporary files still on disk, so that an exit can delete them even when the state
// that owns them can no longer be locked.

std::mutex& live_temp_mutex() {
  // A function-local static is built on first use, so the mutex exists however early a
  // TempSaveFile is created.
  static std::mutex mutex;
  return mutex;
}

// A set keyed by path, so remembering a path twice keeps one entry and forgetting it once removes
// it.
std::set<std::string>& live_temp_files() {
  static std::set<std::string> files;
  return files;
}

void remember_temp(const std::string& path) {
  std::lock_guard lock(live_temp_mutex());
  live_temp_files().insert(path);
}

void forget_temp(const std::string& path) {
  std::lock_guard lock(live_temp_mutex());
  live_temp_files().erase(path);
}

// Only unlinks; descriptors are left alone and failures are ignored, and the set is emptied either
// way so nothing is deleted twice.
void delete_every_live_temp() {
  std::lock_guard lock(live_temp_mutex());
  for (const auto& path : live_temp_files()) ::unlink(path.c_str());
  live_temp_files().clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TempSaveFile

TempSaveFile::TempSaveFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { remember_temp(path_); }

// The moved-from object ends with fd -1 and an empty path, so its destructor does nothing; the
// path stays registered once, now owned by this object.
TempSaveFile::TempSaveFile(TempSaveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, std::string())) {}

// The self-move check matters because discard() would otherwise delete this object's own file
// before taking it over.
TempSaveFile& TempSaveFile::operator=(TempSaveFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

TempSaveFile::~TempSaveFile() { discard(); }

// Safe to call repeatedly: both fields are reset, so a second call finds nothing to close or
// delete.
void TempSaveFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) {
    ::unlink(path_.c_str());  // a failed deletion is ignored
    forget_temp(path_);
    path_.clear();
  }
}

// create_exclusive_file reports the name it made through `created`; a negative descriptor means no
// file was made.
std::optional<TempSaveFile> TempSaveFile::create_in(const std::string& folder) {
  fs::path created;
  int fd = create_exclusive_file(folder, kTempSavePrefix, created);
  if (fd < 0) return std::nullopt;
  return TempSaveFile(fd, created.string());
}

// pwrite writes at the given offset without moving the file position, and short writes are
// continued, e.g. 10 bytes with 6 written go on with 4 bytes at offset+6. EINTR is retried; a zero
// return counts as failure so the loop cannot spin.
bool TempSaveFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

// fsync puts the bytes on disk before the rename makes the file visible under its target name.
bool TempSaveFile::flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

// Rvalue-qualified, so it is called on a moved temporary. On failure the temporary file is
// deleted. On success the name is forgotten instead of unlinked and path_ is cleared, so the
// destructor leaves the renamed file alone, and the folder is synced so that the rename itself
// lasts.
Status TempSaveFile::move_onto(const std::string& target) && {
  if (fd_ < 0 || path_.empty() || ::rename(path_.c_str(), target.c_str()) != 0) {
    discard();
    return fail(std::string(kSaveFailed));
  }
  ::close(std::exchange(fd_, -1));
  forget_temp(path_);
  path_.clear();
  sync_folder(fs::path(target).parent_path());
  return {};
}

// ---------------------------------------------------------------------------------------
// The active save

bool is_live(const ActiveSave& save, SteadyTime now) {
  // A time at or before the last activity counts as live. Otherwise the idle time is truncated to
  // whole seconds, so 29.9 s idle counts as 29 s against kSaveIdleLimit.
  if (now <= save.last_activity) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - save.last_activity) < kSaveIdleLimit;
}

bool has_recent_save(const Downloads& downloads, SteadyTime now) {
  return downloads.active && is_live(*downloads.active, now);
}

// Resetting the optional destroys the ActiveSave, and with it any TempSaveFile, whose destructor
// closes and deletes the temporary file.
void drop_active_save(Downloads& downloads) { downloads.active.reset(); }

// There is at most one active save. The size is checked first, then a live save of the same owner
// blocks a new one; a save of another owner or an expired one is replaced.
Status begin_active_save(Downloads& downloads, std::string token, std::string owner, std::uint64_t size,
                         SteadyTime now) {
  if (size > kMaxSaveBytes) return fail(std::string(kSaveTooLarge));
  if (downloads.active && downloads.active->owner == owner && is_live(*downloads.active, now)) {
    return fail(std::string(kFinishCurrentSave));
  }
  downloads.active.reset();  // another page's save, or an expired one: its file goes
  ActiveSave save;
  save.token = std::move(token);
  save.owner = std::move(owner);
  save.last_activity = now;
  save.size = size;
  downloads.active = std::move(save);
  return {};
}

// Token, owner and liveness must all match. An expired save is reported as absent here but stays
// in place until it is replaced or dropped.
ActiveSave* find_active_save(Downloads& downloads, std::string_view token, std::string_view owner, SteadyTime now) {
  if (!downloads.active) return nullptr;
  ActiveSave& save = *downloads.active;
  if (save.token != token || save.owner != owner || !is_live(save, now)) return nullptr;
  return &save;
}

namespace {

// The file system's limit on one name in bytes for entries of `folder`.
std::size_t name_limit_of(const std::string& folder) {
  // pathconf returns -1 on error or when there is no fixed limit, and then NAME_MAX is used.
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

// Why a chosen target cannot take a save; nothing when it can.
std::optional<std::string> refuse_target(const std::string& target) {
  const std::string generic(kSaveFailed);
  // The shell store records the path; a path it cannot hold is refused before anything
  // reaches the disk.
  if (!is_storable_path(target)) return generic;
  fs::path path(target);
  // For example "/home/a/" has no file name and "docs/a.txt" is relative; both are refused.
  if (!path.is_absolute() || !path.has_filename()) return generic;
  std::string name = path.filename().string();
  if (name == "." || name == "..") return generic;
  std::string folder = path.parent_path().string();
  if (folder.empty()) return generic;
  // Checked now, not at the rename after every byte has been sent.
  if (name.size() > name_limit_of(folder)) return std::string(kShorterName);
  // lstat does not follow a final symlink, so only a real directory at the target is refused. A
  // target that does not exist yet passes, because lstat fails.
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return generic;
  return std::nullopt;
}

}  // namespace

// The temporary file can be made only once per save: a save that already has one is refused. It is
// created in the target's own folder, so the final rename never crosses file systems.
Status create_temp_save_file(Downloads& downloads, std::string_view token, std::string_view owner,
                             std::string target, SteadyTime now) {
  ActiveSave* save = find_active_save(downloads, token, owner, now);
  if (save == nullptr || save->temp_file) return fail(std::string(kSaveFailed));
  if (auto refusal = refuse_target(target)) return fail(*refusal);
  auto temp = TempSaveFile::create_in(fs::path(target).parent_path().string());
  if (!temp) return fail(std::string(kSaveFailed));
  save->temp_file = std::move(temp);
  save->target = std::move(target);
  save->last_activity = now;
  return {};
}

// Chunks must come in order: the offset must equal the bytes written so far. Room guards the
// subtraction, e.g. size 100, written 90 and a 20-byte chunk leave room 10 and are refused. A
// failed write leaves `written` as it was, so the same offset can be sent again.
Result<std::uint64_t> write_save_chunk(Downloads& downloads, std::string_view token, std::string_view owner,
                                       std::uint64_t offset, std::span<const std::uint8_t> chunk, SteadyTime now) {
  const Failure refused = fail(std::string(kSaveFailed));
  if (chunk.empty() || chunk.size() > kSaveChunkBytes) return refused;
  ActiveSave* save = find_active_save(downloads, token, owner, now);
  if (save == nullptr || offset != save->written) return refused;
  std::uint64_t room = offset > save->size ? 0 : save->size - offset;
  if (chunk.size() > room || !save->temp_file) return refused;
  // Written at the offset itself, so a chunk after a failed one never lands elsewhere.
  if (!save->temp_file->write_at(offset, chunk)) return refused;
  save->written += chunk.size();
  save->last_activity = now;
  return static_cast<std::uint64_t>(chunk.size());
}

// Needs exactly `size` bytes written. The flush happens while the save is still active; the save
// is then moved out and the slot emptied before the rename, so a failed rename leaves no active
// save and move_onto deletes the temporary file. `finished` is replaced only on success.
Result<std::string> complete_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                                         SteadyTime now) {
  const Failure refused = fail(std::string(kSaveFailed));
  ActiveSave* found = find_active_save(downloads, token, owner, now);
  if (found == nullptr || found->written != found->size || !found->temp_file || !found->target) return refused;
  if (!found->temp_file->flush()) return refused;
  ActiveSave save = std::move(*downloads.active);
  downloads.active.reset();
  if (auto moved = std::move(*save.temp_file).move_onto(*save.target); !moved) return refused;
  downloads.finished = FinishedSave{save.token, save.owner, *save.target};
  return *save.target;
}

// Liveness is not checked, so an expired save with a matching token and owner is discarded too.
bool discard_matching_save(Downloads& downloads, std::string_view token, std::string_view owner) {
  if (!downloads.active || downloads.active->token != token || downloads.active->owner != owner) return false;
  downloads.active.reset();
  return true;
}

// Only the most recent finished save is kept, so the token of any earlier save is refused.
Result<std::string> find_finished_save(const Downloads& downloads, std::string_view token, std::string_view owner) {
  if (!downloads.finished || downloads.finished->token != token || downloads.finished->owner != owner) {
    return fail(std::string(kSaveFailed));
  }
  return downloads.finished->path;
}

// Matches on the token alone, with no owner check.
bool abort_active_save(Downloads& downloads, const std::string& id) {
  if (!downloads.active || downloads.active->token != id) return false;
  downloads.active.reset();
  return true;
}

// A lock that yields nothing gives the generic failure, and a reachable state with no finished
// save gives kNoSaveYet.
Result<std::string> last_finished_save_path(Guarded<Downloads>& downloads) {
  auto held = downloads.lock();
  if (!held) return fail(std::string(kSaveFailed));
  if (!(*held)->finished) return fail(std::string(kNoSaveYet));
  return (*held)->finished->path;
}

void discard_active_save_on_exit(App& app) {
  // With the lock, dropping the save destroys its TempSaveFile, which deletes the file and forgets
  // its path.
  if (auto downloads = app.states.downloads.lock()) {
    drop_active_save(**downloads);
    return;
  }
  // A poisoned state can no longer be reached; its temporary file must still go.
  delete_every_live_temp();
}

// ---------------------------------------------------------------------------------------
// Caller check

Result<std::string> require_main_window(std::string_view window_label, const std::optional<std::string>& page_url) {
  // Accepted only from the main window, with a page URL that parses and is a maker site URL. The
  // URL without its fragment becomes the owner, so two pages that differ only by fragment share a
  // save.
  const Failure refused = fail(std::string(kSaveFailed));
  if (!page_url) return refused;
  auto url = parse_url(*page_url);
  if (!url || window_label != kMainWindowLabel || !is_maker_site_url(*url)) return refused;
  return url->serialize_without_fragment();
}

Result<std::string> require_main_window(const CommandCall& call) {
  // A call with no window is refused before any label or URL is looked at.
  if (!call.window) return fail(std::string(kSaveFailed));
  return require_main_window(call.window->label(), call.page_url);
}

// ---------------------------------------------------------------------------------------
// Names

namespace {

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(char32_t c) {
  // The white space dropped from both ends of a name together with dots.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters dropped, the seven characters Windows refuses become "_", at most
// `limit` characters kept (dropped ones do not count).
std::u32string replace_reserved_file_name_chars(std::u32string_view chars, std::size_t limit) {
  static constexpr std::u32string_view kReplaced = U"<>:\"|?*";
  std::u32string out;
  for (char32_t c : chars) {
    // The limit counts characters already written to the output, so with 140, a 200-character name
    // keeps its first 140 non-control characters.
    if (out.size() >= limit) break;
    if (is_control(c)) continue;
    out.push_back(kReplaced.find(c) != std::u32string_view::npos ? U'_' : c);
  }
  return out;
}

std::u32string trim_file_name(std::u32string_view chars) {
  auto trimmed = [](char32_t c) { return c == U'.' || is_white_space(c); };
  auto first = std::find_if_not(chars.begin(), chars.end(), trimmed);
  // The reverse search stops at `first`, so an input made only of dots and spaces gives an empty
  // string; " .report. " gives "report".
  auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), trimmed).base();
  return std::u32string(first, last);
}

// The stem is taken by value, so uppercasing it, ASCII letters only, leaves the caller's string
// alone. COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
bool is_reserved_device_name(std::string stem) {
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

// The byte length is capped first, then only the part after the last "/" or "\" is kept, decoded,
// cleaned and trimmed. The device check uses the part before the first dot, or the whole name when
// there is none: "a/b\\con.txt" gives "con.txt", stem "con", result "Corvale-con.txt".
Result<std::string> sanitize_download_name(std::string_view name) {
  if (name.size() > kMaxProposedNameBytes) return fail(std::string(kShorterName));
  std::size_t separator = name.find_last_of("/\\");
  std::string_view last_part = separator == std::string_view::npos ? name : name.substr(separator + 1);
  auto kept = trim_file_name(replace_reserved_file_name_chars(decode_utf8_lossy(last_part), kKeptNameChars));
  if (kept.empty()) return std::string(kDefaultSaveName);
  std::string cleaned;
  for (char32_t c : kept) append_utf8(cleaned, c);
  if (is_reserved_device_name(cleaned.substr(0, cleaned.find('.')))) return std::string(kReservedPrefix) + cleaned;
  return cleaned;
}

std::string new_save_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::random_device device;  // the system's entropy source, not a seeded sequence
  // Four 32-bit draws fill the 16 bytes, each word split low byte first.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    auto word = static_cast<std::uint32_t>(device());
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 lowercase hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) token.push_back('-');
    token.push_back(kHex[bytes[i] >> 4]);
    token.push_back(kHex[bytes[i] & 0x0F]);
  }
  return token;
}

// ---------------------------------------------------------------------------------------
// Headers

bool is_save_header_value(std::string_view value) {
  // Only tab and printable ASCII pass; an empty value passes as well.
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

// An optional single "+" and then decimal digits only; an empty value or a lone "+" is refused.
std::optional<std::uint64_t> parse_save_offset(std::string_view value) {
  if (!is_save_header_value(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // number*10+digit stays within range exactly when number <= (UINT64_MAX-digit)/10, so
    // "18446744073709551615" is accepted and one more is refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

namespace {

// Names are compared ASCII case-insensitively, and the first matching header wins.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    bool same = key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                  return lower(a) == lower(b);
                });
    if (same) return &value;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> read_save_token(const Headers& headers) {
  const std::string* value = find_header(headers, kSaveTokenHeader);
  // A token holding bytes that fail is_save_header_value counts as no token.
  if (value == nullptr || !is_save_header_value(*value)) return std::nullopt;
  return *value;
}

std::optional<std::uint64_t> read_save_offset(const Headers& headers) {
  const std::string* value = find_header(headers, kSaveOffsetHeader);
  if (value == nullptr) return std::nullopt;
  return parse_save_offset(*value);
}

// ---------------------------------------------------------------------------------------
// Showing and opening saved files

Status reveal_finished_save(Platform& platform, const std::string& path) {
  if (!platform.reveal_in_file_manager(path)) {
    return fail("Could not open this folder. You can find the file at the location shown.");
  }
  return {};
}

Status reveal_saved_download(Platform& platform, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return fail("This file was moved or removed. Check the folder where you saved it.");
  }
  if (!platform.reveal_in_file_manager(path)) return fail("Could not open this folder.");
  return {};
}

Status open_saved_download(Platform& platform, const std::string& path) {
  // can_open_saved_file decides first; stat then only confirms that the path still exists.
  if (!can_open_saved_file(path)) return fail("Use Show in folder to open this file from its saved location.");
  const Failure refused = fail("Could not open this file. Use Show in folder to find it.");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return refused;
  if (!platform.open_with_default_app(path)) return refused;
  return {};
}

Status reveal_last_save(Platform& platform, const std::string& path) {
  if (!platform.reveal_in_file_manager(path)) return fail("Could not open this folder.");
  return {};
}

// ---------------------------------------------------------------------------------------
// The save dialog

namespace {

// One save dialog's answer as the waiting blocking thread sees it. The callback and the
// main-thread closures share it; once `over` is set no answer is taken any more.
struct DialogWait {
  // Holds the dialog's outcome. Every field is read and written under `mutex`, and `changed` is
  // notified on each update.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<FileDialogAnswer> answer;
  bool dropped = false;  // the dialog service let the callback go unanswered
  bool over = false;     // the wait ended: a late answer saves nothing
  std::shared_ptr<OpenDialog> dialog;
};

// Lives inside the dialog's callback: when the last copy of the callback is destroyed,
// whether it was called or not, the waiting thread is told.
struct CallbackGone {
  // The only copy is held through a shared pointer captured by the callback, which is why copying
  // is deleted.
  std::shared_ptr<DialogWait> wait;
  explicit CallbackGone(std::shared_ptr<DialogWait> w) : wait(std::move(w)) {}
  CallbackGone(const CallbackGone&) = delete;
  CallbackGone& operator=(const CallbackGone&) = delete;
  ~CallbackGone() {
    std::lock_guard lock(wait->mutex);
    wait->dropped = true;
    wait->changed.notify_all();
  }
};

// Shows the save dialog from the main thread and waits here, holding no lock, at most
// `limit` for its answer. Nothing when no answer came in time; the dialog is then closed,
// so it cannot hand a path to anyone later.
std::optional<FileDialogAnswer> ask_save_dialog(Platform& platform, std::shared_ptr<AppWindow> window,
                                                FileDialogRequest request, std::chrono::milliseconds limit) {
  // Flow: build the shared wait and the callback, post a closure that shows the dialog on the main
  // thread, wait with no other lock held, then mark the wait over and close any dialog that never
  // answered.
  auto wait = std::make_shared<DialogWait>();
  auto gone = std::make_shared<CallbackGone>(wait);
  std::function<void(FileDialogAnswer)> done = [wait, gone](FileDialogAnswer answer) {
    std::lock_guard lock(wait->mutex);
    // Only the first answer given before the wait is over is kept; later ones just notify.
    if (!wait->over && !wait->answer) wait->answer = std::move(answer);
    wait->changed.notify_all();
  };
  gone.reset();  // from here only the callback keeps it
  // The posted closure owns the callback; if it returns early or is destroyed, CallbackGone marks
  // the wait dropped.
  bool posted = platform.post_to_main(
      [&platform, window = std::move(window), request = std::move(request), wait, done = std::move(done)]() mutable {
        {
          std::lock_guard lock(wait->mutex);
          // Returning here destroys the callback, which only sets `dropped` on a wait nobody
          // watches any more.
          if (wait->over) return;  // the wait already ended: never show it
        }
        auto dialog = platform.show_save_dialog(window.get(), request, std::move(done));
        std::lock_guard lock(wait->mutex);
        // The handle is kept so a timed-out wait can close the dialog later from the main thread.
        wait->dialog = std::move(dialog);
      });
  if (!posted) return std::nullopt;

  std::unique_lock lock(wait->mutex);
  // Wakes on an answer, on the callback being gone, or at `limit`; the predicate covers spurious
  // wake-ups. `over` is set under the same lock, so no answer can be stored afterwards.
  wait->changed.wait_for(lock, limit, [&] { return wait->answer.has_value() || wait->dropped; });
  wait->over = true;
  // An answer wins even if `dropped` is also set.
  if (wait->answer) return std::move(*wait->answer);
  lock.unlock();
  // Closures run on the main thread in order: the dialog, if it was shown, exists by then.
  (void)platform.post_to_main([wait] {
    std::shared_ptr<OpenDialog> dialog;
    {
      std::lock_guard held(wait->mutex);
      dialog = std::move(wait->dialog);
    }
    if (dialog) dialog->close();
  });
  return std::nullopt;
}

// The dialog's answer as a local path: a path as it is, a file URL of this machine
// decoded. A file URL of another host has no local path here.
std::optional<std::string> local_path_of_answer(const std::string& answer) {
  // A path starting with "/" is used as it is; anything else must be a file URL with no host, an
  // empty host or "localhost".
  if (answer.starts_with('/')) return answer;
  auto url = parse_url(answer);
  if (!url || url->scheme != "file" || (url->host && !url->host->empty() && *url->host != "localhost")) {
    return std::nullopt;
  }
  std::string path = percent_decode(url->path);
  // A decoded NUL would cut the path short when passed to the C calls, so it is refused.
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// ---------------------------------------------------------------------------------------
// Command bodies

enum class Prepared { prepared, no_file_chosen, failed };

struct PrepareOutcome {
  Prepared kind = Prepared::failed;
  // Filled only for `failed`, and used as the refusal text.
  std::string message;  // for `failed`
};

PrepareOutcome failed_with(std::string_view message) { return {Prepared::failed, std::string(message)}; }

// A folder chosen for the name's extension comes first, otherwise the shell store's default based
// on the Downloads folder; when the shell state cannot be locked, the dialog gets no start folder.
std::optional<std::string> start_folder_for(App& app, const std::string& name) {
  auto downloads_folder = app.platform.known_folder(KnownFolder::downloads);
  if (auto favourite = folder_kind_for_extension(app, name)) return favourite;
  auto shell = app.states.shell.lock();
  if (!shell) return std::nullopt;
  return default_save_folder((*shell)->store, downloads_folder);
}

// On the blocking pool: the dialog, the caller's second check, the temporary file and
// the record's path.
PrepareOutcome prepare_save_target(App& app, const std::shared_ptr<AppWindow>& window, const std::string& name,
                                   const std::string& token, const std::string& owner, SaveTimings timings) {
  FileDialogRequest request{std::string(kSaveDialogTitle), start_folder_for(app, name), name};
  auto answer = ask_save_dialog(app.platform, window, std::move(request), timings.dialog_wait);
  // No answer, from a timeout, a failed post or a dropped callback, or an error answer means
  // failure; an answer without a value means the user closed the dialog.
  if (!answer || !answer->ok()) return failed_with(kSaveFailed);
  if (!answer->value()) return {Prepared::no_file_chosen, {}};

  // The page may have navigated while the dialog was open.
  auto again = require_main_window(window->label(), window->current_url());
  if (!again) return failed_with(again.error());
  // The URL is checked against the owner again; a page that navigated elsewhere loses its save.
  if (again.value() != owner) return failed_with(kSaveFailed);
  auto target = local_path_of_answer(*answer->value());
  if (!target) return failed_with(kSaveFailed);
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return failed_with(kSaveFailed);
    // This also confirms the save is still the live active one, since a newer save of another page
    // may have replaced it while the dialog was open.
    if (auto created = create_temp_save_file(**downloads, token, owner, *target); !created) {
      return failed_with(created.error());
    }
  }
  // A shell state that cannot be locked is ignored here; the save goes ahead without a path in its
  // record.
  if (auto shell = app.states.shell.lock()) set_download_path(**shell, token, *target);
  return {Prepared::prepared, {}};
}

// The owner check and name cleaning come before anything is held. The save is then opened and
// recorded, and the dialog work runs on the blocking pool. The result is the token and chunk size,
// null when no file was chosen, or a refusal.
Reply begin_download(App& app, const CommandCall& call, const Json& args) {
  auto owner = require_main_window(call);
  if (!owner) return Rejection{owner.error()};
  auto name = sanitize_download_name(args.at("name").get_ref<const std::string&>());
  if (!name) return Rejection{name.error()};
  // No file system here takes a longer name; refused before anything is reserved.
  if (name.value().size() > static_cast<std::size_t>(NAME_MAX)) return Rejection{std::string(kShorterName)};
  auto size = args.at("size").get<std::uint64_t>();
  std::string token = new_save_token();

  SaveTimings timings;
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return Rejection{std::string(kSaveFailed)};
    if (auto begun = begin_active_save(**downloads, token, owner.value(), size); !begun) {
      return Rejection{begun.error()};
    }
    // The timings are copied out while the lock is held, so the blocking task never needs the
    // downloads lock to read them.
    timings = (*downloads)->timings;
  }
  if (auto shell = app.states.shell.lock()) record_download_start(**shell, token, name.value(), size, owner.value());

  PrepareOutcome outcome;
  try {
    outcome = app.runtime.run_blocking([&app, window = call.window, cleaned = name.value(), token,
                                        owner = owner.value(), timings] {
      return prepare_save_target(app, window, cleaned, token, owner, timings);
    });
  } catch (...) {
    // An exception from the blocking pool counts as failure, and the save is then discarded below.
    outcome = failed_with(kSaveFailed);
  }
  if (outcome.kind == Prepared::prepared) return Json{{"token", token}, {"chunkBytes", kSaveChunkBytes}};

  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return Rejection{std::string(kSaveFailed)};
    // Only this call's save: a newer save of another page may have replaced it.
    discard_matching_save(**downloads, token, owner.value());
  }
  // Closing the dialog marks the record cancelled and answers null; any other outcome marks it
  // failed and refuses.
  bool chosen_none = outcome.kind == Prepared::no_file_chosen;
  if (auto shell = app.states.shell.lock()) {
    set_download_status(**shell, token, chosen_none ? DownloadStatus::cancelled : DownloadStatus::failed);
  }
  if (chosen_none) return Json(nullptr);
  return Rejection{outcome.message};
}

// On the blocking pool: the chunk to disk, then the record's count, in memory only.
Result<std::uint64_t> write_save_chunk_task(App& app, const std::string& token, const std::string& owner,
                                            const Bytes& chunk, std::uint64_t offset) {
  // The downloads lock is released before the shell lock is taken, so the two are never held
  // together.
  Result<std::uint64_t> written = fail(std::string(kSaveFailed));
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return written;
    written = write_save_chunk(**downloads, token, owner, offset, chunk);
  }
  if (!written) return written;
  if (auto shell = app.states.shell.lock()) {
    auto& records = (*shell)->store.downloads;
    auto record = std::find_if(records.begin(), records.end(), [&](const SavedDownload& download) {
      return download.id == token && download.status == DownloadStatus::saving;
    });
    // Only a record still saving is updated, and its count is capped at its byte total.
    if (record != records.end()) record->written = std::min(record->bytes, offset + written.value());
  }
  return written;
}

// The chunk comes as the raw body, with the token and offset in headers; no JSON arguments are
// used. The body must hold 1 to kSaveChunkBytes bytes.
Reply write_download(App& app, const CommandCall& call, const Json& /*args*/) {
  const Rejection refused{std::string(kSaveFailed)};
  auto owner = require_main_window(call);
  if (!owner) return Rejection{owner.error()};
  auto token = read_save_token(call.headers);
  if (!token) return refused;
  auto offset = read_save_offset(call.headers);
  if (!offset) return refused;
  const auto* body = std::get_if<Bytes>(&call.body);
  if (body == nullptr || body->empty() || body->size() > kSaveChunkBytes) return refused;

  Result<std::uint64_t> written = fail(std::string(kSaveFailed));
  try {
    // The chunk is captured by value, so the blocking task holds its own bytes.
    written = app.runtime.run_blocking([&app, token = *token, owner = owner.value(), chunk = *body, offset = *offset] {
      return write_save_chunk_task(app, token, owner, chunk, offset);
    });
  } catch (...) {
    return refused;
  }
  // Progress is refreshed even when the write failed, before the refusal is returned.
  refresh_taskbar_progress(app, *call.window);
  if (!written) return Rejection{written.error()};
  return Json(written.value());
}

// On the blocking pool: the move into place, then the record.
Result<Json> finish_save_task(App& app, const std::string& token, const std::string& owner) {
  // The downloads lock covers only the completion; the shell record is updated after it is
  // released.
  Result<std::string> completed = fail(std::string(kSaveFailed));
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return fail(std::string(kSaveFailed));
    completed = complete_active_save(**downloads, token, owner);
  }
  if (!completed) return fail(completed.error());
  const std::string& path = completed.value();
  if (auto shell = app.states.shell.lock()) {
    set_download_path(**shell, token, path);
    set_download_status(**shell, token, DownloadStatus::complete);
  }
  bool can_open = can_open_saved_file(path);
  fs::path saved(path);
  // Name and folder are passed through utf8_lossy, so a path that is not valid UTF-8 still gives
  // JSON strings.
  return Json{{"token", token},
              {"name", utf8_lossy(saved.filename().string())},
              {"folder", utf8_lossy(saved.parent_path().string())},
              {"canOpen", can_open}};
}

// The move into place runs on the blocking pool. Progress is refreshed whatever the result, and
// only a successful finish sends the saved notification.
Reply finish_download(App& app, const CommandCall& call, const Json& args) {
  auto owner = require_main_window(call);
  if (!owner) return Rejection{owner.error()};
  std::string token = args.at("token").get<std::string>();
  Result<Json> saved = fail(std::string(kSaveFailed));
  try {
    saved = app.runtime.run_blocking(
        [&app, token, owner = owner.value()] { return finish_save_task(app, token, owner); });
  } catch (...) {
    return Rejection{std::string(kSaveFailed)};
  }
  refresh_taskbar_progress(app, *call.window);
  if (!saved) return Rejection{saved.error()};
  notify_file_saved(app);
  return saved.value();
}

// "failed" is optional and false when absent. The answer is null even when no save matched, and
// only a record still saving changes status, so a completed record keeps its own.
Reply cancel_download(App& app, const CommandCall& call, const Json& args) {
  auto owner = require_main_window(call);
  if (!owner) return Rejection{owner.error()};
  std::string token = args.at("token").get<std::string>();
  bool failed = args.contains("failed") && args.at("failed").get<bool>();
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return Rejection{std::string(kSaveFailed)};
    discard_matching_save(**downloads, token, owner.value());
  }
  if (auto shell = app.states.shell.lock()) {
    const auto& records = (*shell)->store.downloads;
    bool saving = std::any_of(records.begin(), records.end(), [&](const SavedDownload& download) {
      return download.id == token && download.status == DownloadStatus::saving;
    });
    if (saving) set_download_status(**shell, token, failed ? DownloadStatus::failed : DownloadStatus::cancelled);
  }
  refresh_taskbar_progress(app, *call.window);
  return Json(nullptr);
}

// Only the latest finished save of this owner can be shown; the folder is opened on the blocking
// pool.
Reply reveal_download(App& app, const CommandCall& call, const Json& args) {
  auto owner = require_main_window(call);
  if (!owner) return Rejection{owner.error()};
  std::string path;
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return Rejection{std::string(kSaveFailed)};
    auto found = find_finished_save(**downloads, args.at("token").get_ref<const std::string&>(), owner.value());
    if (!found) return Rejection{found.error()};
    path = found.value();
  }
  Status shown = fail(std::string(kSaveFailed));
  try {
    shown = app.runtime.run_blocking([&app, path] { return reveal_finished_save(app.platform, path); });
  } catch (...) {
    return Rejection{std::string(kSaveFailed)};
  }
  if (!shown) return Rejection{shown.error()};
  return Json(nullptr);
}

}  // namespace

// Adds the five download bodies to the dispatcher under their command names.
void register_files_commands(Dispatcher& dispatcher) {
  dispatcher.add_body("begin_download", begin_download);
  dispatcher.add_body("write_download", write_download);
  dispatcher.add_body("finish_download", finish_download);
  dispatcher.add_body("cancel_download", cancel_download);
  dispatcher.add_body("reveal_download", reveal_download);
}

}  // namespace corvale
