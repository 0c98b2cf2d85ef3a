#include "open_with/open_with_place.h"

#include <cstdlib>

#include "base/app_paths.h"
#include "base/path_variables.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// The locale whose collation a shell's globs follow, as the shell picks it.
std::string collation_locale() {
  for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

// The login's runtime folder where it is this user's own and writable, else the temporary
// folder: from a shell of another user (`su`) the runtime folder named is the login's.
fs::path scratch_folder() {
  if (auto runtime = private_runtime_dir()) return *runtime;
  std::error_code error;
  fs::path temporary = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : temporary;
}

}  // namespace

OpenWithPlace current_open_with_place(DesktopServices& services, std::string_view identifier) {
  OpenWithPlace place;
  place.packaged = services.is_packaged();
  if (auto program = running_program()) place.program = program->string();
  if (auto data = user_data_dir()) {
    place.applications = *data / "applications";
    place.folders.data_home = *data;
  }
  place.folders.config_home = user_config_dir().value_or(fs::path());
  place.folders.config_dirs = variable_folders("XDG_CONFIG_DIRS", "/etc/xdg");
  // As xdg-mime takes them, "/usr/local/share/:/usr/share/" when unset or empty.
  place.folders.data_dirs = variable_folders("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/");
  place.folders.desktops = variable_items("XDG_CURRENT_DESKTOP");
  if (const char* prefix = std::getenv("XDG_MENU_PREFIX")) place.folders.menu_prefix = prefix;
  place.folders.program_dirs = program_folders();
  place.folders.shell = xdg_mime_shell(place.folders.program_dirs);
  place.folders.collation = collation_locale();
  place.scratch = scratch_folder();
  if (auto settings = app_data_dir(identifier)) place.brief_file = *settings / kOpenWithBriefName;
  place.associated_apps = [&services](std::span<const std::string_view> types,
                                      const std::optional<fs::path>& data_home, const WaitPause& pause) {
    std::optional<std::string> read_instead;
    if (data_home) read_instead = data_home->string();
    return services.associated_apps(std::vector<std::string>(types.begin(), types.end()), read_instead, pause);
  };
  place.launches = [&services](const fs::path& entry, const std::string& program) {
    return services.entry_opens_files_with(entry.string(), program);
  };
  place.reads_key_file = [&services](const std::string& text) { return services.reads_key_file(text); };
  return place;
}

}  // namespace corvale
