#include "open_with/gio_view.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <functional>

#include "base/atomic_file.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// The process whose view bears this name: the view's prefix, a process id, '-', then the
// six letters or digits that mkdtemp draws, and nothing else.
std::optional<pid_t> view_owner(std::string_view name) {
  if (!name.starts_with(kGioViewPrefix)) return std::nullopt;
  name.remove_prefix(kGioViewPrefix.size());
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end == name.data() || pid <= 0) return std::nullopt;
  const std::string_view rest = name.substr(static_cast<std::size_t>(end - name.data()));
  if (!is_temporary_name(rest, "-")) return std::nullopt;
  return pid;
}

// Whether the item is a view that a process of this user left behind when it ended: a
// folder of ours (not a link) of that exact name, whose process is gone. The temporary
// folder is shared: nothing else there is ever touched.
bool left_behind(const fs::path& item) {
  auto pid = view_owner(item.filename().native());
  if (!pid) return false;
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return false;
  return ::kill(*pid, 0) != 0 && errno == ESRCH;
}

void remove_left_behind(const fs::path& scratch) {
  std::error_code error;
  for (const auto& item : fs::directory_iterator(scratch, error)) {
    // Links inside are taken away, never followed.
    if (left_behind(item.path())) fs::remove_all(item.path(), error);
  }
}

// A link in `to` to each item of `from` but those skipped; a missing `from` has none.
bool link_items(const fs::path& from, const fs::path& to, const std::function<bool(const std::string&)>& skip) {
  std::error_code error;
  if (!fs::exists(from, error)) return !error;
  for (const auto& item : fs::directory_iterator(from, error)) {
    const std::string name = item.path().filename().string();
    if (skip(name)) continue;
    fs::create_symlink(item.path(), to / name, error);
    if (error) return false;
  }
  return !error;
}

// The applications folder of the view: a link to each item of the user's, but those held
// in place (or left out).
bool fill_applications(const fs::path& view, const fs::path& users, const StandInTexts& stand_ins) {
  std::error_code error;
  if (!fs::create_directory(view, error)) return false;
  const bool linked = link_items(users, view, [&](const std::string& name) { return stand_ins.contains(name); });
  if (!linked) return false;
  for (const auto& [name, text] : stand_ins) {
    if (text && !atomic_write(view / name, ".corvale-view-", *text).ok()) return false;
  }
  return true;
}

}  // namespace

std::optional<GioView> GioView::make(const fs::path& scratch, const fs::path& data_home,
                                     const StandInTexts& stand_ins) {
  remove_left_behind(scratch);
  std::string pattern = (scratch / (std::string(kGioViewPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  GioView view{fs::path(pattern)};
  // The rest of the data folder (the MIME database above all) as it is.
  if (!link_items(data_home, view.folder_, [](const std::string& name) { return name == "applications"; }) ||
      !fill_applications(view.folder_ / "applications", data_home / "applications", stand_ins)) {
    return std::nullopt;
  }
  return view;
}

GioView::GioView(GioView&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }

GioView::~GioView() {
  if (folder_.empty()) return;
  std::error_code error;
  fs::remove_all(folder_, error);
}

}  // namespace corvale
