// The pins that keep each type's default application in place for every reader while the
// "Open with" entry is on, planned from what each reader answers without the entry, and
// which of the user's files each reader reads.
//
// The entry is listed in the user's mimeinfo.cache, and a per-user entry that lists a type
// would outrank the system's applications for it wherever the user never chose one:
// - GIO takes a type's default from the [Default Applications] lines of every mimeapps.list
//   it reads (those of the session's desktops too), else from its associations: the
//   [Added Associations] of each folder's mimeapps.list, then that folder's MIME cache,
//   folder by folder (desktop-specific lists add nothing there). A [Removed Associations]
//   line blocks an application in its folder's cache and in every later folder, not where
//   its own list adds it; an application that is not installed is passed over. The entry
//   changes only the associations, the same for every desktop: the whole order of
//   applications that the data folders give GIO for the type (the configuration folders'
//   lists, read before, left out) is pinned as an added association in the user's
//   mimeapps.list, which GIO reads before that cache. What the configuration folders add
//   still comes first, and what they remove is still passed over; an application that the
//   user takes away there or uninstalls falls through to the same next one as without the
//   entry, and so does a line of theirs there that they reset. A default line outranks the
//   pin wherever it is read, as it outranks the entry.
// - KDE's KService reads the same mimeapps.list through KConfig, which would take the pin
//   and rank its applications above every application's own preference
//   (InitialPreference). Each pin is followed by a line that KConfig reads in its place and
//   GLib does not (pins.h), which says what the user's line said there, so KService's order
//   stays its own in every session, through any later change of the applications. The
//   entry itself ranks below every application of KService's default preference (its
//   InitialPreference is 0). Other readers of that list that take its last line of a type
//   as GLib does (mimeopen) read the pin as GIO does.
// - xdg-mime (xdg_mime_reading.h) reads the user's cache after their defaults.list, and
//   the desktop entries themselves last. Where its answer comes from there or later, it is
//   pinned in a group of ours first in the user's defaults.list, which GLib does not read
//   as defaults and KService does not read; an answer that differs under a menu prefix is
//   pinned in that prefix's defaults.list, which only that prefix reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/list_names.h"
#include "open_with/pins.h"
#include "open_with/xdg_mime_reading.h"

namespace corvale {

// Our group in the defaults.list files beside the entry: xdg-mime reads its lines, GLib
// does not.
inline constexpr std::string_view kXdgMimePinGroup = "X-Corvale Kept Defaults";

// Our pins in one key file beside the entry, and what adding them made there.
struct PinnedFile {
  std::string name;   // the file's name in the applications folder
  std::string group;  // the group they are in
  PinPlace place = PinPlace::after_line_read;
  std::vector<Pin> pins;
  Made made = Made::lines;
  bool operator==(const PinnedFile&) const = default;
};

// GIO's pins: the user's mimeapps.list, [Added Associations] (or [Default Applications],
// where the record's older form put them).
PinnedFile gio_pinned_file(std::string_view group = kAddedAssociations);
// xdg-mime's pins: our group first in the user's defaults.list, or in the one of a menu
// prefix ("xfce-defaults.list").
PinnedFile xdg_mime_pinned_file(std::string_view prefix = "");
// Whether a menu prefix can name a file and a record key of ours.
bool can_pin_for_prefix(std::string_view prefix);

// For each type, the installed applications that the data folders associate with it for
// GIO (its recommended applications, with no configuration folder's list read), in GIO's
// order.
using AssociatedApps = std::map<std::string, std::vector<std::string>>;

// GIO's pins, for the user's mimeapps.list of this text: each type's applications in GIO's
// order, up to the first one that a list line cannot name. `ours` is the entry, never
// pinned. Every type that GIO associates applications with is pinned, whatever the
// configuration folders' lists name: a line of the user's in ~/.config that names them all
// goes when they reset the type, and the pin then stands between those applications and
// the entry. A type needs none only where the user's line in `users_list` itself, which
// the pin repeats, names every one.
std::vector<Pin> gio_pins(const AssociatedApps& associated, std::span<const std::string_view> types,
                          std::string_view ours, std::string_view users_list);

// Whether GLib reads a list of this name in the user's applications folder (mimeapps.list,
// a desktop's own and the older defaults.list; not a menu prefix's).
bool glib_reads(std::string_view name);

// Pins in a desktop's own list, [Default Applications] of that list in the user's data
// folder: read from a record to be taken out, never written.
PinnedFile desktop_pinned_file(std::string_view list_name);

// The names of the files in the user's applications folder that xdg-mime's pins may go
// in: defaults.list, then that of each menu prefix that some data folder has files of.
std::vector<std::string> xdg_mime_pin_files(const XdgMimeFolders& folders);

// xdg-mime's pins, by file (of those xdg_mime_pin_files names): the user's defaults.list
// first, then those of menu prefixes whose answers differ from it. A file without pins is
// left out.
std::vector<PinnedFile> xdg_mime_pins(const XdgMimeFolders& folders, std::span<const std::string_view> types,
                                      std::string_view ours);

}  // namespace corvale
