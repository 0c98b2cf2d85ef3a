// The pins that keep each type's default application in place for both readers while the
// "Open with" entry is on, planned from what each reader answers without the entry.
//
// The entry is listed in the user's mimeinfo.cache, and a per-user entry that lists a type
// would outrank the system's applications for it wherever the user never chose one:
// - GIO takes a type's default from the [Default Applications] lines of every mimeapps.list
//   it reads (those of the session's desktops too), else from its associations: the
//   [Added Associations] of each folder's mimeapps.list, then that folder's MIME cache,
//   folder by folder (desktop-specific lists add nothing there). The entry changes only the
//   latter, the same for every desktop: the first application GIO associates with the type
//   is pinned as an added association in the user's mimeapps.list, which GIO reads before
//   that cache. A default line outranks the pin wherever it is read, as it outranks the
//   entry.
// - xdg-mime (xdg_mime_reading.h) reads the user's cache after their defaults.list, and
//   the desktop entries themselves last. Where its answer comes from there or later, it is
//   pinned in a group of ours first in the user's defaults.list, which GLib does not read
//   as defaults; an answer that differs under a menu prefix is pinned in that prefix's
//   defaults.list, which only that prefix reads.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/pins.h"
#include "open_with/xdg_mime_reading.h"

namespace corvale {

inline constexpr std::string_view kAddedAssociations = "Added Associations";
inline constexpr std::string_view kDefaultApplications = "Default Applications";
// Our group in the defaults.list files beside the entry: xdg-mime reads its lines, GLib
// does not.
inline constexpr std::string_view kXdgMimePinGroup = "X-Corvale Kept Defaults";
inline constexpr std::string_view kDefaultAppsListName = "mimeapps.list";
inline constexpr std::string_view kDefaultsListName = "defaults.list";

// Our pins in one key file beside the entry, and what adding them made there.
struct PinnedFile {
  std::string name;   // the file's name in the applications folder
  std::string group;  // the group they are in
  PinPlace place = PinPlace::after_line_read;
  std::vector<Pin> pins;
  Made made = Made::lines;
  bool operator==(const PinnedFile&) const = default;
};

// GIO's pins: the user's mimeapps.list, [Added Associations] (earlier builds:
// [Default Applications]).
PinnedFile gio_pinned_file(std::string_view group = kAddedAssociations);
// xdg-mime's pins: our group first in the user's defaults.list, or in the one of a menu
// prefix ("xfce-defaults.list").
PinnedFile xdg_mime_pinned_file(std::string_view prefix = "");
// Whether a menu prefix can name a file and a record key of ours.
bool can_pin_for_prefix(std::string_view prefix);

// For each type, the installed applications that GIO associates with it (its recommended
// applications), in GIO's order.
using AssociatedApps = std::map<std::string, std::vector<std::string>>;

// GIO's pins, for the user's mimeapps.list of this text. `ours` is the entry, never pinned.
// A type needs none where GIO associates nothing with it, or where the user's own added
// association, in `users_list` or in a list read before it (`lists_before`), already names
// the application.
std::vector<Pin> gio_pins(const AssociatedApps& associated, std::span<const std::string_view> types,
                          std::string_view ours, std::string_view users_list,
                          std::span<const std::string> lists_before = {});

// xdg-mime's pins, by file: the user's defaults.list first, then those of menu prefixes
// whose answers differ from it. A file without pins is left out.
std::vector<PinnedFile> xdg_mime_pins(const XdgMimeFolders& folders, std::span<const std::string_view> types,
                                      std::string_view ours);

}  // namespace corvale
