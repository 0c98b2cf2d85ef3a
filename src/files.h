// The save protocol: a page hands a file it made to the native side in chunks, and the
// file lands in a folder the user chose, through a temporary file that replaces the target
// only when every byte has arrived. One save at a time in the whole application.
//
// `Downloads` holds the one active save and the last finished save. The operations on a
// `Downloads&` expect the caller to hold its lock, call one operation and release it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command.h"
#include "guarded.h"
#include "result.h"

namespace corvale {

struct App;
class Dispatcher;
class Platform;

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::uint64_t kMaxSaveBytes = 2'147'483'648;  // 2 GiB, itself allowed
inline constexpr std::size_t kSaveChunkBytes = 65'536;
inline constexpr std::size_t kMaxProposedNameBytes = 1'024;
inline constexpr std::chrono::seconds kSaveIdleLimit{300};
inline constexpr std::string_view kTempSavePrefix = ".corvale-save-";
inline constexpr std::string_view kSaveTokenHeader = "x-corvale-save-token";
inline constexpr std::string_view kSaveOffsetHeader = "x-corvale-save-offset";

inline constexpr std::string_view kSaveFailed = "Could not save this file. Please try again.";
inline constexpr std::string_view kShorterName = "Choose a shorter file name.";
inline constexpr std::string_view kSaveTooLarge =
    "This file is too large to save in the app. Use your browser for this download.";
inline constexpr std::string_view kFinishCurrentSave = "Finish the current save before starting another.";
inline constexpr std::string_view kNoSaveYet = "Save a file first, then you can find it here.";

// The open temporary file of a save, in the target's folder. Move-only. Destroying it
// closes the file and deletes it, so a save that goes away without being completed never
// leaves its temporary file behind; only move_onto() keeps the bytes.
class TempSaveFile {
 public:
  // A new file named ".corvale-save-" + six random letters or digits, created exclusively
  // (a taken name is drawn again) with mode 0666 less the umask.
  static std::optional<TempSaveFile> create_in(const std::string& folder);

  TempSaveFile(TempSaveFile&& other) noexcept;
  TempSaveFile& operator=(TempSaveFile&& other) noexcept;
  TempSaveFile(const TempSaveFile&) = delete;
  TempSaveFile& operator=(const TempSaveFile&) = delete;
  ~TempSaveFile();

  const std::string& path() const { return path_; }

  // Writes all of `bytes` at `offset`.
  bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Flushes the written bytes to the disk.
  bool flush();
  // Renames the file over `target` (replacing a file there). Consumes the file either
  // way: on failure it is deleted.
  Status move_onto(const std::string& target) &&;

 private:
  TempSaveFile(int fd, std::string path);
  void discard();

  int fd_ = -1;
  std::string path_;
};

// How long the save dialog's answer is awaited; tests shorten it.
struct SaveTimings {
  std::chrono::milliseconds dialog_wait{std::chrono::seconds(300)};
};

// A save between its ticket and its end. Its token is also the id of its remembered
// download. `target` and `temp_file` are both absent or both present.
struct ActiveSave {
  std::string token;
  std::string owner;  // the page address that began the save, without fragment
  std::optional<std::string> target;
  SteadyTime last_activity{};
  std::optional<TempSaveFile> temp_file;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
};

struct FinishedSave {
  std::string token;
  std::string owner;
  std::string path;
};

struct Downloads {
  std::optional<ActiveSave> active;
  std::optional<FinishedSave> finished;  // the last save completed in this run
  SaveTimings timings;
};

// ---------------------------------------------------------------------------------------
// The active save (caller holds the Downloads lock)

// Live while fewer than 300 whole seconds have passed since the last activity; a clock
// reading before it counts as no time passed.
bool is_live(const ActiveSave& save, SteadyTime now);

// Whether the active save, of any page, is live: the close protocol counts it as work.
bool has_recent_save(const Downloads& downloads, SteadyTime now);

// Drops the active save whatever its page: its temporary file is deleted.
void drop_active_save(Downloads& downloads);

// Reserves the one active save. Refuses a size above 2 GiB and a second live save of the
// same page; a save of another page (or an expired one) is replaced and discarded.
Status begin_active_save(Downloads& downloads, std::string token, std::string owner, std::uint64_t size,
                         SteadyTime now = std::chrono::steady_clock::now());

// The live active save with this token and owner; nullptr otherwise. Changes nothing.
ActiveSave* find_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                             SteadyTime now = std::chrono::steady_clock::now());

// Records the chosen target and creates the temporary file beside it. The target must be
// an absolute path of valid UTF-8 with a file name within the folder's name limit in
// bytes ("Choose a shorter file name." otherwise), and must not be a folder.
Status create_temp_save_file(Downloads& downloads, std::string_view token, std::string_view owner,
                             std::string target, SteadyTime now = std::chrono::steady_clock::now());

// Appends one chunk (1 to 65,536 bytes) at exactly the save's `written` offset, within its
// announced size. Returns the chunk's length.
Result<std::uint64_t> write_save_chunk(Downloads& downloads, std::string_view token, std::string_view owner,
                                       std::uint64_t offset, std::span<const std::uint8_t> chunk,
                                       SteadyTime now = std::chrono::steady_clock::now());

// Once every byte arrived: flushes, takes the save out (whatever follows) and moves the
// temporary file onto the target. Returns the target, now the last finished save.
Result<std::string> complete_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                                         SteadyTime now = std::chrono::steady_clock::now());

// Discards the active save when both token and owner match, live or not.
bool discard_matching_save(Downloads& downloads, std::string_view token, std::string_view owner);

// The path of the last finished save when its token and owner match.
Result<std::string> find_finished_save(const Downloads& downloads, std::string_view token, std::string_view owner);

// Discards the active save whose token is `id` (owner and age play no part).
bool abort_active_save(Downloads& downloads, const std::string& id);

// Takes the lock itself: the last finished save's path, of any page.
Result<std::string> last_finished_save_path(Guarded<Downloads>& downloads);

// The application is closing, its main window is gone or the process is ending: the
// active save is dropped and its temporary file deleted, even when the lock is poisoned.
void discard_active_save_on_exit(App& app);

// ---------------------------------------------------------------------------------------
// The caller check of every save command

// The owner of the caller's saves: the page address without its fragment, when the window
// is `main` and the page is on the hosted service; the generic sentence otherwise.
Result<std::string> require_main_window(std::string_view window_label, const std::optional<std::string>& page_url);
Result<std::string> require_main_window(const CommandCall& call);

// ---------------------------------------------------------------------------------------
// Names, tokens and headers

// The page's proposed name made a safe file name: folder parts cut, characters that
// Windows refuses dropped or replaced, 140 characters kept and trimmed, a default for an
// empty result, a prefix for reserved device names. Over 1,024 bytes: "Choose a shorter
// file name.".
Result<std::string> sanitize_download_name(std::string_view name);

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_save_token();

// A header value of visible ASCII, spaces and tabs only.
bool is_save_header_value(std::string_view value);
// The chunk offset header's value: an optional single "+", then decimal digits, at most
// 2^64 - 1. Nothing else is accepted, not even surrounding spaces.
std::optional<std::uint64_t> parse_save_offset(std::string_view value);
// The two headers of a chunk, names compared without regard to case.
std::optional<std::string> read_save_token(const Headers& headers);
std::optional<std::uint64_t> read_save_offset(const Headers& headers);

// ---------------------------------------------------------------------------------------
// Showing and opening saved files. Blocking: run them on the blocking pool. Success, or
// the sentence the page shows.

// For reveal_download: no check before the reveal.
Status reveal_finished_save(Platform& platform, const std::string& path);
// For the download list's "Show in folder": the file must still exist.
Status reveal_saved_download(Platform& platform, const std::string& path);
// For the download list's "Open file": only known, regular files are opened.
Status open_saved_download(Platform& platform, const std::string& path);
// For the app menu's last download.
Status reveal_last_save(Platform& platform, const std::string& path);

// Adds begin_download, write_download, finish_download, cancel_download and
// reveal_download to the dispatcher.
void register_files_commands(Dispatcher& dispatcher);

}  // namespace corvale
