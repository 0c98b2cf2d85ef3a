// The temporary files of saves under way, known to the whole process and listed in a small
// file beside the settings. An exit that cannot reach the save state still deletes them, and
// a start after a crash, a kill or a power loss deletes the ones that the list names: the
// partial files of saves that no running app owns any more. With each listed file goes the
// web engine's partial file beside it (its name and the engine's suffix), which a download
// of the engine writes until it finished.
//
// The list file holds each path followed by a NUL byte (a path may hold any other byte) and
// is replaced whole at every change, which happens twice per save (the temporary file made,
// then moved into place or deleted).
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvale {

inline constexpr std::string_view kLiveSaveListName = "live-save-files";
inline constexpr std::string_view kLiveSaveListTempPrefix = ".live-save-files-";

// A name that a temporary save file has: ".corvale-save-" and six letters or digits.
bool is_temp_save_file_name(std::string_view name);

class LiveSaveFiles {
 public:
  // Where the list is kept from now on; nothing keeps it in memory only.
  void keep_list_in(std::optional<std::filesystem::path> list_file);

  // A temporary file was made; it is gone again (moved into place or deleted).
  void add(const std::string& path);
  void remove(const std::string& path);

  // Deletes every temporary file still known, with the engine's partial file beside it
  // (the process is ending), and empties the list.
  void delete_all();

  std::set<std::string> paths() const;

 private:
  void write_list() const;  // caller holds mutex_

  mutable std::mutex mutex_;
  std::set<std::string> paths_;
  std::optional<std::filesystem::path> list_file_;
};

// The process's one registry.
LiveSaveFiles& live_save_files();

// At start-up, before any save: deletes each file that the list names when it still is a
// temporary save file (an absolute path, such a name, a regular file and not a link), and
// the engine's partial file beside it on the same terms, then removes the list. Returns
// how many files were deleted.
std::size_t remove_leftover_save_files(const std::filesystem::path& list_file);

// At start-up, once this is the one running instance: removes the leftovers that the list
// in the application-data folder names, then keeps the process's list there.
void take_over_live_save_list(std::string_view identifier);

}  // namespace corvale
