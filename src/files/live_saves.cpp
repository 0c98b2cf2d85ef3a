#include "files/live_saves.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "files/temp_file.h"
#include "platform/window.h"

namespace corvale {

namespace {

namespace fs = std::filesystem;

// Far more than a few saves' paths; a longer file is not ours.
constexpr std::size_t kMaxListBytes = 1 << 20;

std::string list_text(const std::set<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) {
    text += path;
    text.push_back('\0');
  }
  return text;
}

// A listed file and what the engine may have left beside it.
std::array<std::string, 2> traces_of(const std::string& path) {
  return {path, path + std::string(kEnginePartialSuffix)};
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Deletes what a listed path left, when it names a temporary save file.
std::size_t remove_leftovers_of(const std::string& path) {
  fs::path entry(path);
  if (!entry.is_absolute() || !is_temp_save_file_name(entry.filename().string())) return 0;
  std::size_t removed = 0;
  for (const auto& trace : traces_of(path)) {
    if (is_regular_file(trace) && ::unlink(trace.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

bool is_temp_save_file_name(std::string_view name) { return is_temporary_name(name, kTempSavePrefix); }

void LiveSaveFiles::keep_list_in(std::optional<fs::path> list_file) {
  std::lock_guard lock(mutex_);
  list_file_ = std::move(list_file);
  if (!paths_.empty()) write_list();
}

void LiveSaveFiles::add(const std::string& path) {
  std::lock_guard lock(mutex_);
  paths_.insert(path);
  write_list();
}

void LiveSaveFiles::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (paths_.erase(path) > 0) write_list();
}

void LiveSaveFiles::delete_all() {
  std::lock_guard lock(mutex_);
  for (const auto& path : paths_) {
    for (const auto& trace : traces_of(path)) ::unlink(trace.c_str());
  }
  paths_.clear();
  write_list();
}

std::set<std::string> LiveSaveFiles::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

// A failed write only costs the clean-up after a crash; the save goes on.
void LiveSaveFiles::write_list() const {
  if (!list_file_) return;
  if (paths_.empty()) {
    ::unlink(list_file_->c_str());
    return;
  }
  (void)atomic_write(*list_file_, kLiveSaveListTempPrefix, list_text(paths_));
}

LiveSaveFiles& live_save_files() {
  static LiveSaveFiles registry;
  return registry;
}

std::size_t remove_leftover_save_files(const fs::path& list_file) {
  auto read = read_settings_file(list_file, kMaxListBytes);
  std::size_t removed = 0;
  if (const auto* text = std::get_if<std::string>(&read)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\0');
      if (end == std::string_view::npos) break;  // a cut-off last entry is not trusted
      std::string path(rest.substr(0, end));
      rest.remove_prefix(end + 1);
      removed += remove_leftovers_of(path);
    }
  }
  std::error_code ignored;
  fs::remove(list_file, ignored);
  return removed;
}

void take_over_live_save_list(std::string_view identifier) {
  auto folder = app_data_dir(identifier);
  if (!folder) return;
  const fs::path list = *folder / kLiveSaveListName;
  remove_leftover_save_files(list);
  live_save_files().keep_list_in(list);
}

}  // namespace corvale
