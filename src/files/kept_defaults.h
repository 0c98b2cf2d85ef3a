// The default applications that the "Open with" entry keeps in place.
//
// A per-user desktop entry that lists a type ranks above the system's entries for it, so
// where the user never chose a default the desktop would make ours the default. Before
// our entry is written, the application that GIO names as each type's default is written
// into the [Added Associations] group of the mimeapps.list beside it: GIO reads a folder's
// added associations before the ids of its MIME cache, where our entry is listed, and
// xdg-mime does not read them at all (a line in [Default Applications], which earlier
// builds wrote, became xdg-mime's answer too). Those lines, and only those, are taken out
// again when the entry goes, leaving the list as it was to the byte.
#pragma once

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
  bool operator==(const KeptDefault&) const = default;
};

// Whether a desktop id can stand in one of our lines and in our record of them.
bool can_keep_default(std::string_view app);

inline constexpr std::string_view kAddedAssociations = "Added Associations";
inline constexpr std::string_view kDefaultApplications = "Default Applications";

// The types that the text's groups of that name name.
std::set<std::string> types_named(std::string_view list, std::string_view group);

struct KeyFileEdit {
  std::string text;
  Made made = Made::lines;  // lines or group; the caller knows whether the file was there
};

// The text with one line "type=app;" per kept default at the start of its first
// [Added Associations] group; that group is added at the end when there is none.
KeyFileEdit with_kept_defaults(std::string_view list, std::span<const KeptDefault> kept);

// The text without the lines that were written for these defaults into the groups of
// that name (a line that says anything else stays); when that change made the group or
// the file, also without the last such group if nothing is left in it.
std::string without_kept_defaults(std::string_view list, std::span<const KeptDefault> kept, Made made,
                                  std::string_view group = kAddedAssociations);

// Our record of the kept defaults, one desktop entry value ("type=app;..."), and back;
// items that do not read as one are left out.
std::string kept_defaults_record(std::span<const KeptDefault> kept);
std::vector<KeptDefault> read_kept_defaults_record(std::string_view record);

}  // namespace corvale
