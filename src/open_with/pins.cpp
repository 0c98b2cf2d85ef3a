#include "open_with/pins.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

std::string value_of(const Pin& pin) { return pin.ahead + pin.app + ";"; }

std::string line_of(const Pin& pin) { return pin.type + "=" + value_of(pin); }

}  // namespace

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
  if (ahead.back() != ';') ahead.push_back(';');
  return ahead;
}

bool value_lists(std::string_view value, std::string_view app) {
  auto items = string_list(value);
  return items && std::find(items->begin(), items->end(), app) != items->end();
}

KeyFileEdit with_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, PinPlace place) {
  if (pins.empty()) return {std::string(text), Made::lines};
  KeyFile file(text);
  std::vector<std::string> lines;
  if (place != PinPlace::after_line_read) {
    for (const Pin& pin : pins) lines.push_back(line_of(pin));
    file.add_group_first(group, lines);
    return {file.text(), Made::group};
  }
  // After the line GLib reads for the type, from the last such line up, so that the
  // positions above stay as they are.
  std::vector<std::pair<std::size_t, std::string>> after_users;
  for (const Pin& pin : pins) {
    if (auto read = file.entry_read(group, pin.type)) {
      after_users.emplace_back(read->index, line_of(pin));
    } else {
      lines.push_back(line_of(pin));
    }
  }
  std::stable_sort(after_users.begin(), after_users.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [at, line] : after_users) file.insert(at + 1, std::span<const std::string>(&line, 1));
  const Made made = lines.empty() ? Made::lines : file.add_to_group(group, lines);
  return {file.text(), made};
}

std::string without_pins(std::string_view text, std::span<const Pin> pins, std::string_view group, Made made,
                         PinPlace place) {
  KeyFile file(text);
  const auto entries = file.entries_of(group);
  std::vector<std::size_t> ours;
  for (const Pin& pin : pins) {
    // Ours was written after the line read then, the last of its key: from the end.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      if (entry->item.key != pin.type || entry->item.value != value_of(pin)) continue;
      if (std::find(ours.begin(), ours.end(), entry->index) != ours.end()) continue;
      ours.push_back(entry->index);
      break;
    }
  }
  std::sort(ours.begin(), ours.end());
  file.erase(ours);
  auto headers = file.headers(group);
  if (made == Made::lines || headers.empty()) return file.text();
  if (place != PinPlace::after_line_read) {
    // What follows it was the start of the file.
    const std::size_t header = headers.front();
    bool keys_left = false;
    for (std::size_t i = header + 1; i < file.group_end(header); ++i) keys_left = keys_left || key_value(file.line(i));
    if (place == PinPlace::first_group || !keys_left) file.erase(header);
  } else {
    file.erase_group_if_empty(headers.back());
  }
  return file.text();
}

}  // namespace corvale
