// Pins: lines that keep a type's default application in place for one reader while the
// "Open with" entry, which would outrank it, is on. A pin is "type=app;" in a key file
// beside the entry; where the user has a line of the type that the reader takes instead,
// the pin repeats that line's items ahead of the application, so that nothing the user
// listed is lost meanwhile. Taking a pin out takes out the line that was written, where it
// was written, and nothing else.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/key_file.h"

namespace corvale {

struct Pin {
  std::string type;  // a MIME type
  std::string app;   // the desktop id it gives, e.g. "org.example.Viewer.desktop"
  // The items of the user's own line for the type that the pin repeats ahead of `app`,
  // each ended by ';' ("gone.desktop;"); empty when there is none to repeat.
  std::string ahead{};
  // The applications that follow `app` in the reader's own order, so that where the user
  // takes `app` away from the type, or it is uninstalled, the reader falls through to the
  // same application as without the entry, not to the entry.
  std::vector<std::string> after{};
  bool operator==(const Pin&) const = default;
};

// The pin's line value: "ahead app;after;...;".
std::string pin_value(const Pin& pin);

// Whether a desktop id can stand in a pin and in the record of one.
bool can_pin(std::string_view app);
// Whether items can stand ahead of a pin's application, in a pin and in its record: text
// that GLib takes as it stands (no escapes, no control characters).
bool can_stand_ahead(std::string_view items);

// What a pin repeats of the user's line `users_value` (see Pin::ahead): its items, when
// they can stand in a pin and its record (nothing GLib would unescape); else nothing.
std::string ahead_of_pin(std::string_view users_value);

// Whether a list value names the desktop id as one of its items, as GLib splits it.
bool value_lists(std::string_view value, std::string_view app);

// Where pins go in their file.
enum class PinPlace {
  // Right after the line of the type that GLib reads in the groups of that name (ours is
  // then the one it reads), else at the start of the first such group, which is added at
  // the end when there is none. For GLib alone: KDE's KConfig reads the same lists, and of
  // a key given twice it too takes the last line; so each pin is followed by its KConfig
  // line (kconfig_line_of), which KConfig reads in the pin's place and GLib passes over.
  // Taken out, the pin goes with its KConfig line where there is one (pins in
  // [Default Applications] of a desktop's own list had none).
  after_line_read,
  // In a group of their own before everything else, where a reader that takes the first
  // line naming a type finds them first.
  first_group,
  // The same in a file that GLib reads too: taken out, the group's header stays while a
  // key line that the user put there is left in it, as GLib refuses a file with a key
  // line before its first group.
  first_group_of_glib_file,
};

// The line that KConfig reads in place of a pin, and GLib does not: the type with its first
// character written as a "\xNN" escape, which KConfig undoes in a key and GLib keeps (a
// key of no type), and of the pin only what it repeats of the user's line. KConfig reads
// there what it read before the pin, but where the user's line holds escapes: the pin
// repeats none of it then (ahead_of_pin), and neither reads it.
std::string kconfig_line_of(const Pin& pin);

// The line of a key that KConfig reads in the groups of that name, by its own rules: the
// key's "\xNN" escapes undone, the last line of a key, but the first after a line "[$i]"
// (the rest of the file immutable), which GLib reads as an empty group. Nothing without one.
std::optional<std::size_t> kconfig_line_read(const KeyFile& file, std::string_view group, std::string_view key);

// Whether KConfig reads, for each of these pins in a text that with_pins made, the pin's
// KConfig line.
bool kconfig_reads_pins(std::string_view text, std::span<const Pin> pins, std::string_view group);

// The text with one line "type=ahead app;" per pin in the groups of that name.
KeyFileEdit with_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, PinPlace place);

// The text without the lines written for these pins in the groups of that name: of the
// lines that still say what was written, the last (a line that says anything else stays).
// When that change made the group or the file, also without that group: the first of
// that name where it went first, else the last one if nothing is left in it.
std::string without_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, Made made,
                         PinPlace place = PinPlace::after_line_read);

}  // namespace corvale
