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
#include <optional>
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
// A desktop's own list of defaults: its name, lower-cased, then this ("kde-mimeapps.list").
inline constexpr std::string_view kDesktopListSuffix = "-mimeapps.list";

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

// For each type, the applications that KDE's KService offers for it, first the one that KDE
// opens a file with: the paths of their desktop entries, as `ktraderclient5 --short`
// lists them.
using KdeOrder = std::map<std::string, std::vector<std::string>>;

// The desktop id of a desktop entry found under an applications folder: its path there,
// '/' made '-' (".../applications/kde4/foo.desktop" gives "kde4-foo.desktop").
std::string desktop_id_of(std::string_view entry_path);

// GIO's pins, for the user's mimeapps.list of this text. `ours` is the entry, never pinned.
// A type needs none where GIO associates nothing with it, or where the user's own added
// association, in `users_list` or in a list read before it (`lists_before`), already names
// the application.
//
// KService reads that list's added associations too, ranked above every application's
// own preference: the pin would put its application first in KDE. So the applications
// that KDE (`kde`, a session without a desktop) lists before it go ahead of it on the pin's
// line, by their entries' paths, which KService takes in their order and GIO passes over
// (a desktop id holds no '/').
std::vector<Pin> gio_pins(const AssociatedApps& associated, std::span<const std::string_view> types,
                          std::string_view ours, std::string_view users_list,
                          std::span<const std::string> lists_before = {}, const KdeOrder& kde = {});

// What one desktop's sessions answer: KDE's order and GIO's default of each type.
struct SessionAnswers {
  std::string desktop;  // as $XDG_CURRENT_DESKTOP names it ("KDE"); its list is "kde-mimeapps.list"
  KdeOrder kde;
  std::map<std::string, std::string> gio_defaults;  // a type's default, "" for none
};

// The name of the list of defaults that only that desktop's sessions read: its first
// desktop, lower-cased, and "-mimeapps.list"; nothing for a name that cannot name a file.
std::optional<std::string> desktop_list_name(std::string_view desktop);

// The pins that keep a desktop's own first application in KDE where GIO's pin would put
// others above it: a default that only that desktop's lists give, from a folder that
// KService ranks below the user's data folder. That application is pinned as the type's
// default in the user's list of that desktop (`users_lists`: its text by name), which only
// its sessions read and KService ranks above; only where GIO's default in those sessions
// is the same application and that list names none for the type, so that GIO's and
// xdg-mime's answers stay. A file without pins is left out.
std::vector<PinnedFile> desktop_default_pins(std::span<const Pin> gio, const KdeOrder& no_desktop,
                                             std::span<const SessionAnswers> sessions,
                                             const std::map<std::string, std::string>& users_lists);

// Where a desktop's pins go: [Default Applications] of its list in the user's data folder.
PinnedFile desktop_pinned_file(std::string_view list_name);

// xdg-mime's pins, by file: the user's defaults.list first, then those of menu prefixes
// whose answers differ from it. A file without pins is left out.
std::vector<PinnedFile> xdg_mime_pins(const XdgMimeFolders& folders, std::span<const std::string_view> types,
                                      std::string_view ours);

}  // namespace corvale
