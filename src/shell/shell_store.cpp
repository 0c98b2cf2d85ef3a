/*
 * Keeps the shell's persistent record (window placement, the last tool, the last save folder and
 * the remembered downloads) and turns it to and from JSON text. Loading reads the file under a
 * size cap and decodes it strictly, so one malformed field rejects the whole file and the default
 * record is used instead. The loaded record is then cleaned: invalid tool paths, relative folders
 * and out-of-bounds downloads are dropped, the list is cut to its limit, and saves still marked
 * saving become interrupted. Mutators change the store inside a Shell and then call
 * save_shell_store, which writes nothing until load_shell_store has set store_file. Downloads are
 * kept newest first, and lookups by id take the first match.
 */
#include "shell/shell_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/path_text.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "shell/desktop_shell.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// The order must match DownloadStatus's numeric values: download_status_text indexes this array by
// the enum, and download_status_from_text returns the index, so reordering changes both the file
// text and the mapping.
constexpr std::array<std::string_view, 5> kStatusTexts = {"saving", "complete", "cancelled", "interrupted",
                                                           "failed"};

// Positions are the indices into take_fields' result: in decode_shell_store f[0] is placement and
// f[3] is downloads.
constexpr std::array<std::string_view, 4> kStoreFields = {"placement", "lastTool", "lastSaveDir", "downloads"};
// read_download reads f[0] to f[7] in this order, and append_download writes the keys in the same
// order.
constexpr std::array<std::string_view, 8> kDownloadFields = {"id",     "name",    "bytes", "written",
                                                             "status", "created", "path",  "tool"};
constexpr std::array<std::string_view, 6> kPlacementFields = {"x", "y", "width", "height", "scale", "maximized"};

constexpr std::size_t kMaxIdBytes = 80;
constexpr std::size_t kMaxNameBytes = 600;
constexpr std::uint64_t kMaxDownloadBytes = 2'147'483'648;  // 2 GiB, itself allowed
// "/tools/" is exactly seven bytes, so the minimum still accepts the bare prefix.
constexpr std::size_t kMinToolPathBytes = 7;
constexpr std::size_t kMaxToolPathBytes = 220;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One slash is always kept, so "/" stays "/", while "a//" becomes "a".
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The last component of a path; empty when there is none ("/", "..", "").
std::string_view final_component(std::string_view path) {
  // Example: "/home/u/a.txt/" trims to "/home/u/a.txt" and yields "a.txt"; "/" yields empty
  // because nothing follows the slash.
  std::string_view trimmed = trim_trailing_slashes(path);
  std::size_t slash = trimmed.rfind('/');
  std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last == "." || last == "..") return {};
  return last;
}

// The folder holding a path: "" for a bare relative name, nothing for "/" or "".
std::optional<std::string> folder_of(std::string_view path) {
  std::string_view trimmed = trim_trailing_slashes(path);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  std::size_t slash = trimmed.rfind('/');
  // Example: "/b.txt" leaves an empty folder text, which becomes "/"; "/a//b" trims the inner
  // slashes and gives "/a".
  if (slash == std::string_view::npos) return std::string();
  std::string_view folder = trim_trailing_slashes(trimmed.substr(0, slash));
  return folder.empty() ? std::string("/") : std::string(folder);
}

// The path part of a page address: from the first "/" after "://" up to the next "://"
// or the end; empty when there is none.
std::string_view address_path(std::string_view address) {
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = address.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find("://"));
  std::size_t slash = rest.find('/');
  return slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
}

std::optional<std::string> clean_tool(const std::optional<std::string>& tool) {
  // Re-validating also normalises: a stored path that carries a query or fragment comes back
  // without it, and an invalid one is dropped.
  return tool ? is_valid_tool_path(*tool) : std::nullopt;
}

void interrupt_saving(ShellStore& store) {
  // record_download_start calls this before adding an entry, so earlier saves stop counting as in
  // progress; record_download_beside does not.
  for (SavedDownload& download : store.downloads) {
    if (download.status == DownloadStatus::saving) download.status = DownloadStatus::interrupted;
  }
}

void cut_to_limit(ShellStore& store) {
  // The kept entries are the first ones, which are the newest because new entries are inserted at
  // the front.
  if (store.downloads.size() > kMaxSavedDownloads) store.downloads.resize(kMaxSavedDownloads);
}

SavedDownload* first_with_id(ShellStore& store, std::string_view id) {
  // Ids are not checked for uniqueness on insert, so a repeated id always resolves to its newest
  // entry.
  auto found = std::find_if(store.downloads.begin(), store.downloads.end(),
                            [&](const SavedDownload& download) { return download.id == id; });
  return found == store.downloads.end() ? nullptr : &*found;
}

bool is_valid_download_id(std::string_view id) {
  // 1 to 80 bytes of ASCII letters, digits or '-'; anything else makes breaks_bounds drop the
  // entry at load.
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool breaks_bounds(const SavedDownload& download) {
  // The name limit counts bytes, not characters. Written may not exceed the declared bytes, and a
  // path, when present, must be absolute.
  return !is_valid_download_id(download.id) || download.name.size() > kMaxNameBytes ||
         download.bytes > kMaxDownloadBytes || download.written > download.bytes ||
         (download.path && !is_absolute_path(*download.path));
}

bool is_directory(const std::string& path) {
  // The error_code overload turns a missing folder or an access error into false instead of an
  // exception.
  std::error_code error;
  return fs::is_directory(path, error);
}

// ---------------------------------------------------------------------------------------
// Writer

bool append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out.append("null");
    return true;
  }
  // A false result from append_json_string propagates up, so encode_shell_store returns nothing
  // rather than partial text.
  return append_json_string(out, *text);
}

bool append_placement(std::string& out, const std::optional<Placement>& placement) {
  if (!placement) {
    out.append("null");
    return true;
  }
  out.append("{\"x\":").append(std::to_string(placement->x));
  out.append(",\"y\":").append(std::to_string(placement->y));
  out.append(",\"width\":").append(std::to_string(placement->width));
  out.append(",\"height\":").append(std::to_string(placement->height));
  out.append(",\"scale\":");
  // Only scale can fail here; the integer fields are always representable.
  if (!append_json_double(out, placement->scale)) return false;
  out.append(",\"maximized\":").append(placement->maximized ? "true" : "false");
  out.push_back('}');
  return true;
}

bool append_download(std::string& out, const SavedDownload& download) {
  out.append("{\"id\":");
  if (!append_json_string(out, download.id)) return false;
  out.append(",\"name\":");
  if (!append_json_string(out, download.name)) return false;
  out.append(",\"bytes\":").append(std::to_string(download.bytes));
  out.append(",\"written\":").append(std::to_string(download.written));
  // The status is always written as its plain text; the reader also accepts the single-key object
  // form.
  out.append(",\"status\":\"").append(download_status_text(download.status)).push_back('"');
  out.append(",\"created\":").append(std::to_string(download.created));
  out.append(",\"path\":");
  if (!append_optional_string(out, download.path)) return false;
  out.append(",\"tool\":");
  if (!append_optional_string(out, download.tool)) return false;
  out.push_back('}');
  return true;
}

// ---------------------------------------------------------------------------------------
// Reader

bool read_optional_string(const JsonValue* value, std::optional<std::string>& out) {
  // Absent and null both leave `out` untouched, so the field stays empty in a fresh record.
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->text;
  return true;
}

bool read_string(const JsonValue* value, std::string& out) {
  if (value == nullptr || !value->is_string()) return false;
  out = value->text;
  return true;
}

bool read_u64(const JsonValue* value, std::uint64_t& out) {
  auto number = value == nullptr ? std::nullopt : value->as_u64();
  if (!number) return false;
  out = *number;
  return true;
}

bool read_i32(const JsonValue* value, std::int32_t& out) {
  auto number = value == nullptr ? std::nullopt : value->as_i64();
  // Out-of-range values are rejected, not wrapped: 3000000000 fails rather than becoming a
  // negative coordinate.
  if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(*number);
  return true;
}

bool read_u32(const JsonValue* value, std::uint32_t& out) {
  std::uint64_t number = 0;
  // Width and height must fit 32 unsigned bits; a larger value rejects the whole placement.
  if (!read_u64(value, number) || number > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(number);
  return true;
}

// A status is its text, or an object whose only key is that text with a null value.
bool read_status(const JsonValue* value, DownloadStatus& out) {
  if (value == nullptr) return false;
  std::optional<DownloadStatus> status;
  if (value->is_string()) {
    // Example: "complete" and {"complete":null} both read as complete; unknown text, or an object
    // with more keys or a non-null value, fails.
    status = download_status_from_text(value->text);
  } else if (value->type == JsonValue::Type::object && value->members.size() == 1 &&
             value->members.front().value.is_null()) {
    status = download_status_from_text(value->members.front().key);
  }
  if (!status) return false;
  out = *status;
  return true;
}

std::optional<Placement> read_placement(const JsonValue& value) {
  // An array form must hold exactly one item per field, in field order; other shapes are left to
  // take_fields.
  if (value.type == JsonValue::Type::array && value.items.size() != kPlacementFields.size()) return std::nullopt;
  auto fields = take_fields(value, kPlacementFields);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  Placement placement;
  auto scale = f[4] == nullptr ? std::nullopt : f[4]->as_double();
  if (!read_i32(f[0], placement.x) || !read_i32(f[1], placement.y) || !read_u32(f[2], placement.width) ||
      !read_u32(f[3], placement.height) || !scale || f[5] == nullptr ||
      f[5]->type != JsonValue::Type::boolean) {
    return std::nullopt;
  }
  placement.scale = *scale;
  placement.maximized = f[5]->boolean;
  return placement;
}

std::optional<SavedDownload> read_download(const JsonValue& value) {
  if (value.type == JsonValue::Type::array && value.items.size() != kDownloadFields.size()) return std::nullopt;
  auto fields = take_fields(value, kDownloadFields);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  SavedDownload download;
  // Every field is required except path and tool, which may be null or absent.
  if (!read_string(f[0], download.id) || !read_string(f[1], download.name) || !read_u64(f[2], download.bytes) ||
      !read_u64(f[3], download.written) || !read_status(f[4], download.status) ||
      !read_u64(f[5], download.created) || !read_optional_string(f[6], download.path) ||
      !read_optional_string(f[7], download.tool)) {
    return std::nullopt;
  }
  return download;
}

// ---------------------------------------------------------------------------------------
// Load

std::optional<ShellStore> read_store_file(const fs::path& file) {
  FileRead read = read_settings_file(file, kShellStoreMaxBytes);
  const auto* bytes = std::get_if<std::string>(&read);
  // Any read outcome other than the file's bytes (missing, oversized, unreadable) gives nothing,
  // and the caller falls back to the default record.
  if (bytes == nullptr) return std::nullopt;
  return decode_shell_store(*bytes);
}

void clean_loaded_store(ShellStore& store) {
  store.last_tool = clean_tool(store.last_tool);
  if (store.last_save_dir && !is_absolute_path(*store.last_save_dir)) store.last_save_dir.reset();
  // Invalid entries are dropped before cutting, so the limit counts only entries that survive.
  drop_invalid_downloads(store);
  cut_to_limit(store);
  // A save that was under way when the record was last written cannot go on.
  interrupt_saving(store);
  // Runs after the cut, so only kept entries are re-validated.
  for (SavedDownload& download : store.downloads) download.tool = clean_tool(download.tool);
}

}  // namespace

std::string_view download_status_text(DownloadStatus status) {
  // .at throws for a value outside the five known texts rather than reading past the array.
  return kStatusTexts.at(static_cast<std::size_t>(status));
}

std::optional<DownloadStatus> download_status_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<DownloadStatus>(i);
  }
  return std::nullopt;
}

std::optional<fs::path> shell_store_file_path(std::string_view identifier) {
  auto folder = app_data_dir(identifier);
  if (!folder) return std::nullopt;
  // Without an app data folder there is no path, and the caller cannot give load_shell_store a
  // file.
  return *folder / kShellStoreFileName;
}

// Keys are written in a fixed order. Any failing field makes the whole result empty, so
// save_shell_store never writes partial text.
std::optional<std::string> encode_shell_store(const ShellStore& store) {
  std::string out = "{\"placement\":";
  if (!append_placement(out, store.placement)) return std::nullopt;
  out.append(",\"lastTool\":");
  if (!append_optional_string(out, store.last_tool)) return std::nullopt;
  out.append(",\"lastSaveDir\":");
  if (!append_optional_string(out, store.last_save_dir)) return std::nullopt;
  out.append(",\"downloads\":[");
  for (std::size_t i = 0; i < store.downloads.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (!append_download(out, store.downloads[i])) return std::nullopt;
  }
  out.append("]}");
  return out;
}

std::optional<ShellStore> decode_shell_store(std::string_view bytes) {
  auto root = parse_strict_json(bytes);
  if (!root) return std::nullopt;
  auto fields = take_fields(*root, kStoreFields);
  if (!fields) return std::nullopt;
  const auto& f = *fields;
  ShellStore store;
  // Null or absent placement means none; a present but malformed one rejects the whole record.
  if (f[0] != nullptr && !f[0]->is_null()) {
    store.placement = read_placement(*f[0]);
    if (!store.placement) return std::nullopt;
  }
  if (!read_optional_string(f[1], store.last_tool) || !read_optional_string(f[2], store.last_save_dir)) {
    return std::nullopt;
  }
  if (f[3] != nullptr) {
    if (f[3]->type != JsonValue::Type::array) return std::nullopt;
    for (const JsonValue& item : f[3]->items) {
      auto download = read_download(item);
      // One bad entry rejects the whole record, not just that download.
      if (!download) return std::nullopt;
      store.downloads.push_back(std::move(*download));
    }
  }
  return store;
}

Shell load_shell_store(const fs::path& file) {
  Shell shell;
  shell.store = read_store_file(file).value_or(ShellStore{});
  clean_loaded_store(shell.store);
  // store_file is set even when the file was missing or unreadable, so the first later save
  // creates it; until then nothing is ever written.
  shell.store_file = file;
  shell.storage_ok = true;
  return shell;
}

void save_shell_store(Shell& shell) {
  if (!shell.store_file) return;
  auto bytes = encode_shell_store(shell.store);
  // storage_ok reflects only the latest attempt: false when encoding or the atomic write fails,
  // true again after the next success.
  shell.storage_ok = bytes && atomic_write(*shell.store_file, kShellStoreTempPrefix, *bytes).ok();
}

void record_download_start(Shell& shell, std::string id, std::string name, std::uint64_t declared_size,
                           std::string_view page_address) {
  interrupt_saving(shell.store);
  record_download_beside(shell, std::move(id), std::move(name), declared_size, page_address);
}

// Only an entry still saving is updated, capped at its declared size; the record is not written
// here, so the caller must save it later.
void set_download_written(ShellStore& store, std::string_view id, std::uint64_t written) {
  for (SavedDownload& download : store.downloads) {
    if (download.id == id && download.status == DownloadStatus::saving) {
      download.written = std::min(written, download.bytes);
      return;
    }
  }
}

void record_download_beside(Shell& shell, std::string id, std::string name, std::uint64_t declared_size,
                            std::string_view page_address) {
  ShellStore& store = shell.store;
  SavedDownload download;
  download.id = std::move(id);
  download.name = std::move(name);
  download.bytes = declared_size;
  download.created = unix_now_secs();
  download.tool = is_valid_tool_path(address_path(page_address));
  // New entries go at the front, and the cut then drops the oldest beyond the limit before the
  // record is written.
  store.downloads.insert(store.downloads.begin(), std::move(download));
  cut_to_limit(store);
  save_shell_store(shell);
}

void set_download_path(Shell& shell, std::string_view id, const std::string& path) {
  if (SavedDownload* download = first_with_id(shell.store, id)) {
    // The name becomes the path's last component, with invalid UTF-8 made lossy. The record is
    // written even when no entry matches.
    download->name = utf8_lossy(final_component(path));
    download->path = path;
  }
  save_shell_store(shell);
}

void set_download_status(Shell& shell, std::string_view id, DownloadStatus status) {
  if (SavedDownload* download = first_with_id(shell.store, id)) {
    // On completion written becomes the full size, and last_save_dir follows the file's folder:
    // "/home/u/a.pdf" sets "/home/u", while a missing or relative folder clears it.
    if (status == DownloadStatus::complete) {
      download->written = download->bytes;
      auto folder = download->path ? folder_of(*download->path) : std::nullopt;
      shell.store.last_save_dir = folder && is_absolute_path(*folder) ? folder : std::nullopt;
    }
    download->status = status;
  }
  save_shell_store(shell);
}

void end_saving_download(Shell& shell, std::string_view id, DownloadStatus status) {
  bool saving = std::any_of(shell.store.downloads.begin(), shell.store.downloads.end(), [&](const SavedDownload& download) {
    return download.id == id && download.status == DownloadStatus::saving;
  });
  // A save that already ended keeps its status, and no write happens in that case.
  if (saving) set_download_status(shell, id, status);
}

void set_last_tool(Shell& shell, std::string_view page_path) {
  auto tool = is_valid_tool_path(page_path);
  // Invalid or unchanged paths cause no write.
  if (!tool || shell.store.last_tool == tool) return;
  shell.store.last_tool = std::move(tool);
  save_shell_store(shell);
}

void keep_saving_downloads(ShellStore& store) {
  // Keeps only the saves in progress and drops every finished, cancelled, interrupted or failed
  // row.
  std::erase_if(store.downloads,
                [](const SavedDownload& download) { return download.status != DownloadStatus::saving; });
}

std::optional<std::string> completed_download_path(const ShellStore& store, std::string_view id) {
  for (const SavedDownload& download : store.downloads) {
    if (download.id == id && download.status == DownloadStatus::complete) return download.path;
  }
  return std::nullopt;
}

std::optional<SavedDownload> find_saved_download(const ShellStore& store, std::string_view id) {
  for (const SavedDownload& download : store.downloads) {
    if (download.id == id) return download;
  }
  return std::nullopt;
}

std::optional<std::string> default_save_folder(const ShellStore& store, const std::optional<std::string>& fallback) {
  std::optional<std::string> candidate = store.last_save_dir;
  if (!candidate) {
    // The first complete entry is the newest one, because the list is kept newest first.
    auto newest_complete = std::find_if(store.downloads.begin(), store.downloads.end(), [](const auto& download) {
      return download.status == DownloadStatus::complete;
    });
    if (newest_complete != store.downloads.end() && newest_complete->path) {
      candidate = folder_of(*newest_complete->path);
    }
  }
  // A candidate must still exist as a directory now, not just have existed when it was recorded.
  if (candidate && is_absolute_path(*candidate) && is_directory(*candidate)) return candidate;
  if (fallback && is_absolute_path(*fallback) && is_directory(*fallback)) return fallback;
  return std::nullopt;
}

void drop_invalid_downloads(ShellStore& store) { std::erase_if(store.downloads, breaks_bounds); }

std::optional<std::string> is_valid_tool_path(std::string_view text) {
  // Example: "/tools/pdf-merge?x=1" is checked and returned as "/tools/pdf-merge". "/tools//a",
  // any "..", and characters outside letters, digits, '-', '_' and '/' are rejected.
  std::string_view part = text.substr(0, text.find_first_of("?#"));
  if (part.size() < kMinToolPathBytes || part.size() > kMaxToolPathBytes) return std::nullopt;
  if (!part.starts_with("/tools/")) return std::nullopt;
  if (part.find("//") != std::string_view::npos || part.find("..") != std::string_view::npos) return std::nullopt;
  bool allowed = std::all_of(part.begin(), part.end(),
                             [](char c) { return is_ascii_alnum(c) || c == '-' || c == '/' || c == '_'; });
  if (!allowed) return std::nullopt;
  return std::string(part);
}

bool can_open_saved_file(const std::string& path) {
  static constexpr std::array<std::string_view, 20> kExtensions = {
      "png", "jpg", "jpeg", "gif", "bmp",  "webp", "avif", "pdf", "txt", "docx",
      "xlsx", "pptx", "mp3", "wav", "m4a", "ogg", "flac", "mp4", "mov", "webm"};
  if (!is_absolute_path(path)) return false;
  auto named = name_extension(final_component(path));
  if (!named) return false;
  std::string extension = ascii_lowercase(*named);
  // The extension is lowercased first, so "PHOTO.JPG" passes; a name without an extension fails.
  if (std::find(kExtensions.begin(), kExtensions.end(), extension) == kExtensions.end()) return false;
  // The entry itself, never followed: only a regular file is handed to another program
  // (a link may point anywhere, and a FIFO or device would hang or leak the reader).
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::uint64_t unix_now_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before the epoch gives 0 rather than a wrapped huge value.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Only UTF-8 validity is checked here; absoluteness is checked where a path is used.
bool is_storable_path(std::string_view path) { return is_valid_utf8(path); }

}  // namespace corvale
