// The names of the files in an applications or configuration folder from which the
// readers of default applications (GIO, xdg-mime, KDE's KService) learn them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"

namespace corvale {

// Defaults and associations: read by GIO, KService, and by xdg-mime for defaults.
inline constexpr std::string_view kDefaultAppsListName = "mimeapps.list";
// A desktop's own list of defaults: its name, lower-cased, then this ("kde-mimeapps.list").
inline constexpr std::string_view kDesktopListSuffix = "-mimeapps.list";
// The older list of defaults: read by GIO and xdg-mime, not by KService.
inline constexpr std::string_view kDefaultsListName = "defaults.list";
// Which entries of an applications folder open which types: read by GIO and xdg-mime.
inline constexpr std::string_view kMimeCacheName = "mimeinfo.cache";

inline constexpr std::string_view kAddedAssociations = "Added Associations";
inline constexpr std::string_view kDefaultApplications = "Default Applications";

// Texts that stand in for files of the user's applications folder as the readers are to
// read them, by name; nothing stands in for a file that is to be absent.
using StandInTexts = std::map<std::string, std::optional<std::string>>;

// The list of defaults that only sessions of this desktop (one name of
// $XDG_CURRENT_DESKTOP) read.
inline std::string desktop_list_name(std::string_view desktop) {
  return ascii_lowercase(desktop).append(kDesktopListSuffix);
}

}  // namespace corvale
