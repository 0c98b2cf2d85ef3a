/*
 * Writes pins into key-file text and takes them out again, and checks how KDE's KConfig would read
 * the result. with_pins places each pin either right after the line GLib reads for its type,
 * followed by a KConfig line, or in a group put first. without_pins finds, from the end of the
 * group, the lines that still say exactly what was written, erases them, then drops the group when
 * the edit had made it. kconfig_line_read reproduces KConfig's choice of line, so that
 * kconfig_reads_pins can confirm each pin's KConfig line is the one read. can_pin and
 * can_stand_ahead decide what text may enter a pin and its record.
 */
#include "open_with/pins.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

std::string line_of(const Pin& pin) { return pin.type + "=" + pin_value(pin); }

// Escapes only the first byte as lowercase "\xNN": "text/plain" becomes "\x74ext/plain", since 't'
// is 0x74. An empty type gives an empty key.
std::string kconfig_key_of(std::string_view type) {
  constexpr std::string_view kHex = "0123456789abcdef";
  if (type.empty()) return {};
  const auto first = static_cast<unsigned char>(type.front());
  std::string key = "\\x";
  key.push_back(kHex[first >> 4]);
  key.push_back(kHex[first & 0xf]);
  return key.append(type.substr(1));
}

// The lines a pin takes in its place.
std::vector<std::string> lines_of(const Pin& pin, PinPlace place) {
  // The KConfig line comes second, so it sits directly below the GLib line it stands in for.
  if (place == PinPlace::after_line_read) return {line_of(pin), kconfig_line_of(pin)};
  return {line_of(pin)};
}

bool after_line_read(PinPlace place) { return place == PinPlace::after_line_read; }

// KConfig's reading of a key: its "\xNN" escapes undone (others kept as they stand).
std::string kconfig_unescaped_key(std::string_view key) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string read;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Only a full four-character escape is undone: "\x74ext" reads "text", while a trailing "\x7"
    // stays as it is. Either case of hex digit is accepted.
    if (key[i] == '\\' && i + 3 < key.size() && key[i + 1] == 'x' && hex(key[i + 2]) >= 0 && hex(key[i + 3]) >= 0) {
      read.push_back(static_cast<char>(hex(key[i + 2]) * 16 + hex(key[i + 3])));
      i += 3;
    } else {
      read.push_back(key[i]);
    }
  }
  return read;
}

}  // namespace

std::string pin_value(const Pin& pin) {
  std::string value = pin.ahead + pin.app + ";";
  for (const std::string& app : pin.after) value.append(app).push_back(';');
  return value;
}

std::string kconfig_line_of(const Pin& pin) { return kconfig_key_of(pin.type) + "=" + pin.ahead; }

std::optional<std::size_t> kconfig_line_read(const KeyFile& file, std::string_view group, std::string_view key) {
  bool inside = false;
  bool immutable = false;  // from a line "[$i]" on
  bool locked = false;     // the line read is one of those: no later line replaces it
  std::optional<std::size_t> read;
  for (std::size_t i = 0; i < file.size(); ++i) {
    std::string_view line = file.line(i);
    // When the line is all blanks, find_first_not_of gives npos, and min clamps it to the size,
    // which leaves the line empty.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // A "[$i]" line closes the current group and makes every later match final.
    if (line == "[$i]") {
      immutable = true;
      inside = false;
      continue;
    }
    if (auto name = group_of(file.line(i))) {
      inside = *name == group;
      continue;
    }
    auto item = inside ? key_value(file.line(i)) : std::nullopt;
    // Without a lock, each later match replaces the earlier one, so the last line of the key is
    // read.
    if (!item || locked || kconfig_unescaped_key(item->key) != key) continue;
    read = i;
    locked = immutable;
  }
  return read;
}

bool kconfig_reads_pins(std::string_view text, std::span<const Pin> pins, std::string_view group) {
  const KeyFile file(text);
  const auto entries = file.entries_of(group);
  for (const Pin& pin : pins) {
    // Ours is the last line that says it.
    const std::string key = kconfig_key_of(pin.type);
    auto ours = std::find_if(entries.rbegin(), entries.rend(), [&](const KeyFile::Entry& entry) {
      return entry.item.key == key && entry.item.value == pin.ahead;
    });
    // The pin's KConfig line is the last entry with the escaped key and the pin's ahead value; it
    // must be the very line KConfig reads for the unescaped type.
    if (ours == entries.rend() || kconfig_line_read(file, group, pin.type) != ours->index) return false;
  }
  return true;
}

bool can_stand_ahead(std::string_view text) {
  return is_valid_utf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
           auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7f || c == '\\';
         });
}

bool can_pin(std::string_view app) {
  if (app.empty() || !is_valid_utf8(app)) return false;
  if (app.front() == ' ' || app.front() == '\t' || app.back() == ' ' || app.back() == '\t') return false;
  return std::none_of(app.begin(), app.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';' || c == '\\';
  });
}

std::string ahead_of_pin(std::string_view users_value) {
  if (users_value.empty() || !can_stand_ahead(users_value)) return {};
  std::string ahead(users_value);
  // The ahead text must end with ';' so that the application follows as an item of its own:
  // "a.desktop" becomes "a.desktop;".
  if (ahead.back() != ';') ahead.push_back(';');
  return ahead;
}

bool value_lists(std::string_view value, std::string_view app) {
  auto items = string_list(value);
  return items && std::find(items->begin(), items->end(), app) != items->end();
}

KeyFileEdit with_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, PinPlace place) {
  // With no pins the text is unchanged, and Made::lines means a later removal erases no group.
  if (pins.empty()) return {std::string(text), Made::lines};
  KeyFile file(text);
  std::vector<std::string> lines;
  if (!after_line_read(place)) {
    for (const Pin& pin : pins) lines.push_back(line_of(pin));
    // Every pin's line goes into a new first group, which this edit made: Made::group.
    file.add_group_first(group, lines);
    return {file.text(), Made::group};
  }
  // After the line GLib reads for the type, from the last such line up, so that the
  // positions above stay as they are.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> after_users;
  for (const Pin& pin : pins) {
    std::vector<std::string> pin_lines = lines_of(pin, place);
    // A type that already has a read line gets its pin just below that line. The other pins are
    // collected and added to the group together, and add_to_group reports whether that made the
    // group or the file.
    if (auto read = file.entry_read(group, pin.type)) {
      after_users.emplace_back(read->index, std::move(pin_lines));
    } else {
      lines.insert(lines.end(), pin_lines.begin(), pin_lines.end());
    }
  }
  // Inserting from the highest index down keeps the indices still to be used valid.
  std::stable_sort(after_users.begin(), after_users.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [at, pin_lines] : after_users) file.insert(at + 1, pin_lines);
  const Made made = lines.empty() ? Made::lines : file.add_to_group(group, lines);
  return {file.text(), made};
}

std::string without_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, Made made,
                         PinPlace place) {
  KeyFile file(text);
  const auto entries = file.entries_of(group);
  std::vector<std::size_t> ours;
  // Ours was written after the line read then, the last of its key: from the end.
  auto take_last = [&](std::string_view key, std::string_view value) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->item.key != key || entry->item.value != value) continue;
      // An index that is already taken is skipped, so two identical pins take out two separate
      // lines.
      if (std::find(ours.begin(), ours.end(), entry->index) != ours.end()) continue;
      ours.push_back(entry->index);
      return;
    }
  };
  for (const Pin& pin : pins) {
    take_last(pin.type, pin_value(pin));
    // Pins in a desktop's own list have no KConfig line, nor do GIO's pins recorded in
    // [Default Applications]: nothing of that key is found.
    if (after_line_read(place)) take_last(kconfig_key_of(pin.type), pin.ahead);
  }
  // The indices are sorted into ascending order before they are erased together.
  std::sort(ours.begin(), ours.end());
  file.erase(ours);
  auto headers = file.headers(group);
  // When the edit only added lines, or no group of that name is left, nothing more is erased.
  if (made == Made::lines || headers.empty()) return file.text();
  if (!after_line_read(place)) {
    // What follows it was the start of the file.
    const std::size_t header = headers.front();
    bool keys_left = false;
    for (std::size_t i = header + 1; i < file.group_end(header); ++i) keys_left = keys_left || key_value(file.line(i));
    // In first_group the header always goes. In the GLib-read form it goes only when no key line
    // is left under it.
    if (place == PinPlace::first_group || !keys_left) file.erase(header);
  } else {
    // For pins placed after the read line, the last group of that name is erased only if it is
    // empty.
    file.erase_group_if_empty(headers.back());
  }
  return file.text();
}

}  // namespace corvale
