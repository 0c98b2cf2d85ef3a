// The default applications that the "Open with" entry keeps in place.
//
// A per-user desktop entry that lists a type ranks above the system's entries for it, so
// where the user never chose a default the desktop would make ours the default. Before
// our entry is written, each type's default is pinned for the two readers that name one,
// each where only it reads the pin, and in files that no tool rebuilds whole:
// - GIO: the application it names goes into the [Added Associations] group of the
//   mimeapps.list beside the entry. GIO reads a folder's added associations before the ids
//   of its MIME cache, where our entry is listed, and xdg-mime does not read them at all.
//   GLib reads one line of a key, the last: where the user has a line for the type that
//   does not give that application, ours goes right after it and repeats its items ahead
//   of the application, so that nothing they added is lost to GIO meanwhile.
// - xdg-mime (on desktops it has no method of its own for): it takes the first line that
//   names the type in a data folder's defaults.list, then in its mimeinfo.cache, which
//   tools rebuild with our entry anywhere on a line. The application it names goes into a
//   group of our own in the defaults.list beside the entry, which GLib does not read.
// Those lines, and only those, are taken out again when the entry goes, leaving the files
// as they were to the byte.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/key_file_lines.h"

namespace corvale {

struct KeptDefault {
  std::string type;  // a MIME type
  std::string app;   // a desktop id, e.g. "org.example.Viewer.desktop"
  // The items of the user's own line for the type that ours repeats ahead of `app`, each
  // ended by ';' ("gone.desktop;"); empty when ours lists `app` alone.
  std::string ahead{};
  bool operator==(const KeptDefault&) const = default;
};

// Whether a desktop id can stand in one of our lines and in our record of them.
bool can_keep_default(std::string_view app);

inline constexpr std::string_view kAddedAssociations = "Added Associations";
inline constexpr std::string_view kDefaultApplications = "Default Applications";
// Our group in the defaults.list beside the entry: xdg-mime reads its lines, GLib does not.
inline constexpr std::string_view kXdgMimeDefaultsGroup = "X-Corvale Kept Defaults";
inline constexpr std::string_view kDefaultsListName = "defaults.list";

// The types that the text's groups of that name name.
std::set<std::string> types_named(std::string_view list, std::string_view group);

// The value of the line of the type that GLib reads in the groups of that name (the last
// line with that key); nothing when there is none.
std::optional<std::string> line_read_for(std::string_view list, std::string_view group, std::string_view type);

// Whether a list value ("a.desktop;b.desktop;") names the desktop id as one of its items.
bool value_lists(std::string_view value, std::string_view app);

// What our line for a type repeats of the user's own line (see KeptDefault::ahead): its
// items, when they can stand in our line and our record; else nothing.
std::string ahead_of_ours(std::string_view users_value);

struct KeyFileEdit {
  std::string text;
  Made made = Made::lines;  // lines or group; the caller knows whether the file was there
};

// The text with one line "type=ahead app;" per kept default in the groups of that name:
// right after the line of the type that GLib reads, else at the start of the first such
// group; that group is added at the end when there is none.
KeyFileEdit with_kept_defaults(std::string_view list, std::span<const KeptDefault> kept,
                               std::string_view group = kAddedAssociations);

// The text without the lines that were written for these defaults into the groups of
// that name (a line that says anything else stays); when that change made the group or
// the file, also without the last such group if nothing is left in it.
std::string without_kept_defaults(std::string_view list, std::span<const KeptDefault> kept, Made made,
                                  std::string_view group = kAddedAssociations);

// Our record of the kept defaults, one desktop entry value ("type=app;..." with any ';'
// inside an item written "\;"), and back; items that do not read as one are left out.
std::string kept_defaults_record(std::span<const KeptDefault> kept);
std::vector<KeptDefault> read_kept_defaults_record(std::string_view record);

// xdg-mime's reading of the files of one data folder: it greps the type followed by "="
// in them, in order, and takes the first item of the first line found. Nothing when no
// line names the type; an empty text when that line's first item is empty (xdg-mime then
// looks on in the next folder).
std::optional<std::string> xdg_mime_listed_item(std::span<const std::string_view> files, std::string_view type);

}  // namespace corvale
