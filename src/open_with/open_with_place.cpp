#include "open_with/open_with_place.h"

#include <cstdlib>

#include "base/app_paths.h"
#include "base/program_path.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> data_home() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && configured[0] == '/') return fs::path(configured);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

OpenWithPlace current_open_with_place(DesktopServices& services) {
  OpenWithPlace place;
  place.packaged = services.is_packaged();
  if (auto program = running_program()) place.program = program->string();
  if (auto data = data_home()) place.applications = *data / "applications";
  place.folders.config_home = user_config_dir().value_or(fs::path());
  place.folders.config_dirs = variable_folders("XDG_CONFIG_DIRS", "/etc/xdg");
  // As xdg-mime takes them, "/usr/local/share/:/usr/share/" when unset or empty.
  place.folders.data_dirs = variable_folders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
  place.folders.desktops = variable_items("XDG_CURRENT_DESKTOP");
  if (const char* prefix = std::getenv("XDG_MENU_PREFIX")) place.folders.menu_prefix = prefix;
  place.folders.program_dirs = program_folders();
  place.folders.shell = xdg_mime_shell(place.folders.program_dirs);
  place.associated_apps = [&services](std::span<const std::string_view> types, const WaitPause& pause) {
    return services.associated_apps(std::vector<std::string>(types.begin(), types.end()), pause);
  };
  place.launches = [&services](const fs::path& entry, const std::string& program) {
    return services.entry_opens_files_with(entry.string(), program);
  };
  place.reads_key_file = [&services](const std::string& text) { return services.reads_key_file(text); };
  return place;
}

}  // namespace corvale
