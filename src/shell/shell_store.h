// The persisted shell record of desktop-state.json: placement, last tool, last save
// folder and the remembered downloads.
//
// The record lives inside `Shell` and is only touched while `Shell`'s lock is held; the
// operations below expect their caller to hold it, and the lock stays held through the
// file write so that saves never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

struct Shell;

enum class DownloadStatus { saving, complete, cancelled, interrupted, failed };

struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool maximized = false;

  bool operator==(const Placement&) const = default;
};

struct SavedDownload {
  std::string id;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t written = 0;
  DownloadStatus status = DownloadStatus::saving;
  std::uint64_t created = 0;  // Unix seconds
  std::optional<std::string> path;
  std::optional<std::string> tool;

  bool operator==(const SavedDownload&) const = default;
};

struct ShellStore {
  std::optional<Placement> placement;
  std::optional<std::string> last_tool;
  std::optional<std::string> last_save_dir;
  std::vector<SavedDownload> downloads;  // newest first, at most 40

  bool operator==(const ShellStore&) const = default;
};

inline constexpr std::size_t kMaxSavedDownloads = 40;
inline constexpr std::size_t kShellStoreMaxBytes = 262'144;
inline constexpr std::string_view kShellStoreFileName = "desktop-state.json";
inline constexpr std::string_view kShellStoreTempPrefix = ".desktop-settings-";

// "saving", "complete", "cancelled", "interrupted", "failed".
std::string_view download_status_text(DownloadStatus status);
std::optional<DownloadStatus> download_status_from_text(std::string_view text);

// <application-data folder>/desktop-state.json; nothing when no folder can be found.
std::optional<std::filesystem::path> shell_store_file_path(std::string_view identifier);

// The file's compact form; nothing when a text or path is not valid UTF-8 or the scale
// is not finite (the save then fails as a whole).
std::optional<std::string> encode_shell_store(const ShellStore& store);
// The strict reading of the file; nothing when anything in it is refused. Applies no
// validity bounds: that is the load's cleaning.
std::optional<ShellStore> decode_shell_store(std::string_view bytes);

// ---------------------------------------------------------------------------------------
// Operations on a locked Shell

// Reads, decodes and cleans the file. Any failure gives the default record. The result
// carries the file path, all page flags false and storage_ok true.
Shell load_shell_store(const std::filesystem::path& file);

// Writes the whole record over the file; sets storage_ok to whether that worked. Writes
// nothing (and leaves storage_ok) while no file path is known. Never fails its caller.
void save_shell_store(Shell& shell);

// Marks every "saving" record "interrupted", puts a new "saving" record first (its tool
// taken from the page address's path), keeps the first 40, saves.
void record_download_start(Shell& shell, std::string id, std::string name, std::uint64_t declared_size,
                           std::string_view page_address);
// The same without touching the other records: for a save that runs beside the page's
// own (a download the web engine began).
void record_download_beside(Shell& shell, std::string id, std::string name, std::uint64_t declared_size,
                            std::string_view page_address);
// The first "saving" record with the id has received this many bytes (at most its size);
// in memory only, like a page save's chunks.
void set_download_written(ShellStore& store, std::string_view id, std::uint64_t written);
// First record with the id: path and name from the path. Saves even when none matches.
void set_download_path(Shell& shell, std::string_view id, const std::string& path);
// First record with the id gets the status; "complete" also fills `written` and sets the
// last save folder. Saves even when none matches.
void set_download_status(Shell& shell, std::string_view id, DownloadStatus status);
// The same, only while a record with the id is "saving" (a save the page ends); otherwise
// nothing changes and nothing is saved.
void end_saving_download(Shell& shell, std::string_view id, DownloadStatus status);
// The validated tool path becomes the last tool; saves only when it changed.
void set_last_tool(Shell& shell, std::string_view page_path);

// Removes every record that is not "saving". Does not save.
void keep_saving_downloads(ShellStore& store);
// The path of the first "complete" record with the id.
std::optional<std::string> completed_download_path(const ShellStore& store, std::string_view id);
// The first record with the id, whatever its status.
std::optional<SavedDownload> find_saved_download(const ShellStore& store, std::string_view id);
// The save dialog's start folder: the last save folder, or the newest completed save's
// folder when there is none, if it is an existing folder; else the fallback if it is one.
std::optional<std::string> default_save_folder(const ShellStore& store, const std::optional<std::string>& fallback);
// Removes the entries that break the validity bounds, keeping the others' order.
void drop_invalid_downloads(ShellStore& store);

// ---------------------------------------------------------------------------------------
// Predicates (no shared state; callable with or without any lock)

// The text before the first "?" or "#" when it is a tool page path: 7 to 220 bytes,
// "/tools/" first, no "//" or "..", only ASCII letters, digits, "-", "/" and "_".
std::optional<std::string> is_valid_tool_path(std::string_view text);
// An absolute path of a regular file (not followed through a link) with one of the
// twenty known extensions, in any letter case.
bool can_open_saved_file(const std::string& path);
// Seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t unix_now_secs();
// Whether the record can hold this path (valid UTF-8). A save target that fails this is
// refused before anything is recorded, or every later write of the record would fail.
bool is_storable_path(std::string_view path);

}  // namespace corvale
