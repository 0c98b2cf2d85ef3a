#include "open_with/open_with_record.h"

#include <algorithm>
#include <functional>

namespace corvale {

namespace {

// GIO's pins in [Added Associations]; those of the record's [Default Applications] form
// under a key of their own.
constexpr std::string_view kGioPinsKey = "X-Corvale-Kept-Associations";
constexpr std::string_view kEarlierGioPinsKey = "X-Corvale-Kept-Defaults";
// What adding GIO's pins made; also read under the name of the [Default Applications] form.
constexpr std::string_view kGioMadeKey = "X-Corvale-Kept-Associations-Made";
constexpr std::string_view kEarlierGioMadeKey = "X-Corvale-Kept-Defaults-Made";
constexpr std::string_view kCacheMadeKey = "X-Corvale-Mime-Cache-Made";
// xdg-mime's pins; a prefix's keys end with "-" and the prefix.
constexpr std::string_view kXdgMimePinsKey = "X-Corvale-Kept-Xdg-Mime-Defaults";
constexpr std::string_view kXdgMimeMadeKey = "X-Corvale-Kept-Xdg-Mime-Made";
// Pins in [Default Applications] of a desktop's own list (read, to be taken out, never
// written); their keys end with "-"
// and the desktop.
constexpr std::string_view kDesktopPinsKey = "X-Corvale-Kept-Session-Defaults";
constexpr std::string_view kDesktopMadeKey = "X-Corvale-Session-Defaults-Made";
// The change record's states of the files it edits: "name=state;" each.
constexpr std::string_view kWithoutOursKey = "X-Corvale-Without-Ours";
// The change record of a follow-up of an entry that was on: "true".
constexpr std::string_view kStaysOnKey = "X-Corvale-Stays-On";

// What adding pins made besides their lines: "" for lines, "group", "file"; and back
// (anything else reads as lines).
std::string_view made_record(Made made) {
  switch (made) {
    case Made::group: return "group";
    case Made::file: return "file";
    case Made::lines: break;
  }
  return "";
}

Made read_made_record(std::string_view record) {
  if (record == "group") return Made::group;
  if (record == "file") return Made::file;
  return Made::lines;
}

// A record item: "type=app", or "type=ahead;app" with the ahead's ';' escaped; the
// applications after it follow, each behind "\:" (no application names a '\').
std::string record_item(const Pin& pin) {
  std::string item = pin.type + "=";
  for (char c : pin.ahead) {
    if (c == ';') item.push_back('\\');
    item.push_back(c);
  }
  item += pin.app;
  for (const std::string& app : pin.after) item.append("\\:").append(app);
  return item;
}

std::optional<Pin> read_record_item(std::string_view item) {
  std::size_t equals = item.find('=');
  if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
  Pin read{std::string(item.substr(0, equals)), {}};
  std::string_view value = item.substr(equals + 1);
  // What the pin repeats ends with the last escaped ';'.
  if (std::size_t last = value.rfind("\\;"); last != std::string_view::npos) {
    for (std::size_t i = 0; i < last + 2; ++i) {
      if (value[i] == '\\' && i + 1 < last + 2 && value[i + 1] == ';') ++i;
      read.ahead.push_back(value[i]);
    }
    value.remove_prefix(last + 2);
  }
  std::vector<std::string> apps;
  for (std::size_t start = 0;;) {
    std::size_t end = value.find("\\:", start);
    apps.emplace_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  read.app = apps.front();
  read.after.assign(apps.begin() + 1, apps.end());
  if (!can_stand_ahead(read.ahead) || !std::all_of(apps.begin(), apps.end(), can_pin)) return std::nullopt;
  return read;
}

std::string prefixed_key(std::string_view key, std::string_view prefix) {
  std::string full(key);
  if (!prefix.empty()) full.append("-").append(prefix);
  return full;
}

// The name that a record key of pins ("STEM-name") gives; "" for the stem alone where
// `bare` says it stands for one without a name.
std::optional<std::string> name_in_key(std::string_view key, std::string_view stem, bool bare) {
  if (key == stem) return bare ? std::optional<std::string>(std::string()) : std::nullopt;
  if (!key.starts_with(stem) || key.substr(stem.size()).front() != '-') return std::nullopt;
  std::string name(key.substr(stem.size() + 1));
  if (!can_pin_for_prefix(name)) return std::nullopt;
  return name;
}

// The pinned files that the record's keys of one kind name, by name (the one without a
// name first, as std::map puts the longer keys after it).
std::vector<PinnedFile> pinned_files(const std::map<std::string, std::string>& keys, std::string_view pins_stem,
                                     std::string_view made_stem, bool bare,
                                     const std::function<PinnedFile(const std::string&)>& file_of) {
  std::vector<PinnedFile> files;
  for (const auto& [key, text] : keys) {
    auto name = name_in_key(key, pins_stem, bare);
    if (!name) continue;
    PinnedFile file = file_of(*name);
    file.pins = read_pins_record(text);
    file.made = read_made_record(value_of_key(keys, prefixed_key(made_stem, *name)).value_or(""));
    if (!file.pins.empty()) files.push_back(std::move(file));
  }
  return files;
}

// Pinned files in the order the record reads them back: by their keys, so by name.
std::vector<PinnedFile> by_name(std::vector<PinnedFile> files) {
  std::sort(files.begin(), files.end(), [](const PinnedFile& a, const PinnedFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace

bool OpenWithRecord::operator==(const OpenWithRecord& other) const {
  return gio == other.gio && cache_made == other.cache_made && by_name(xdg_mime) == by_name(other.xdg_mime) &&
         by_name(desktops) == by_name(other.desktops);
}

std::string record_lines(const OpenWithRecord& record) {
  std::string text;
  auto add = [&text](const std::string& key, std::string_view value) {
    if (!value.empty()) text.append(key).append("=").append(value).append("\n");
  };
  const bool earlier = record.gio.group == kDefaultApplications;
  add(std::string(earlier ? kEarlierGioPinsKey : kGioPinsKey), pins_record(record.gio.pins));
  add(std::string(kGioMadeKey), made_record(record.gio.made));
  add(std::string(kCacheMadeKey), made_record(record.cache_made));
  for (const PinnedFile& file : record.xdg_mime) {
    std::string_view prefix = std::string_view(file.name).substr(0, file.name.size() - kDefaultsListName.size());
    add(prefixed_key(kXdgMimePinsKey, prefix), pins_record(file.pins));
    add(prefixed_key(kXdgMimeMadeKey, prefix), made_record(file.made));
  }
  for (const PinnedFile& file : record.desktops) {
    std::string_view desktop = std::string_view(file.name).substr(0, file.name.size() - kDesktopListSuffix.size());
    add(prefixed_key(kDesktopPinsKey, desktop), pins_record(file.pins));
    add(prefixed_key(kDesktopMadeKey, desktop), made_record(file.made));
  }
  return text;
}

OpenWithRecord read_record(const std::map<std::string, std::string>& keys) {
  OpenWithRecord record;
  if (auto earlier = value_of_key(keys, kEarlierGioPinsKey)) {
    record.gio = gio_pinned_file(kDefaultApplications);
    record.gio.pins = read_pins_record(*earlier);
  } else {
    record.gio.pins = read_pins_record(value_of_key(keys, kGioPinsKey).value_or(""));
  }
  auto gio_made = value_of_key(keys, kGioMadeKey);
  if (!gio_made) gio_made = value_of_key(keys, kEarlierGioMadeKey);
  record.gio.made = read_made_record(gio_made.value_or(""));
  record.cache_made = read_made_record(value_of_key(keys, kCacheMadeKey).value_or(""));
  record.xdg_mime = pinned_files(keys, kXdgMimePinsKey, kXdgMimeMadeKey, true, [](const std::string& prefix) {
    return xdg_mime_pinned_file(prefix);
  });
  record.desktops = pinned_files(keys, kDesktopPinsKey, kDesktopMadeKey, false, [](const std::string& desktop) {
    // Built by appending: GCC 12's optimiser takes "a + b" here for an overlapping copy.
    std::string name = desktop;
    return desktop_pinned_file(name.append(kDesktopListSuffix));
  });
  return record;
}

std::string pins_record(std::span<const Pin> pins) {
  std::string record;
  for (const Pin& pin : pins) record += record_item(pin) + ";";
  return record;
}

std::vector<Pin> read_pins_record(std::string_view record) {
  std::vector<Pin> pins;
  std::size_t start = 0;
  while (start < record.size()) {
    std::size_t end = start;
    while (end < record.size() && record[end] != ';') end += record[end] == '\\' ? 2 : 1;
    end = std::min(end, record.size());
    if (auto read = read_record_item(record.substr(start, end - start))) pins.push_back(std::move(*read));
    start = end + 1;
  }
  return pins;
}

OpenWithRecord both_records(const OpenWithRecord& from, const OpenWithRecord& to) {
  OpenWithRecord both = to;
  for (const Pin& pin : from.gio.pins) {
    if (std::find(both.gio.pins.begin(), both.gio.pins.end(), pin) == both.gio.pins.end()) both.gio.pins.push_back(pin);
  }
  for (const PinnedFile& file : from.xdg_mime) {
    auto same = std::find_if(both.xdg_mime.begin(), both.xdg_mime.end(),
                             [&](const PinnedFile& kept) { return kept.name == file.name; });
    if (same == both.xdg_mime.end()) {
      both.xdg_mime.push_back(file);
      continue;
    }
    for (const Pin& pin : file.pins) {
      if (std::find(same->pins.begin(), same->pins.end(), pin) == same->pins.end()) same->pins.push_back(pin);
    }
  }
  return both;
}

std::string change_record_text(const ChangeRecord& change) {
  std::string states;
  for (const auto& [name, state] : change.without_ours) states += name + "=" + state + ";";
  std::string text;
  text.append("[").append(kChangeRecordGroup).append("]\n").append(record_lines(change.record));
  if (!states.empty()) text += std::string(kWithoutOursKey) + "=" + states + "\n";
  if (change.stays_on) text += std::string(kStaysOnKey) + "=true\n";
  return text;
}

std::optional<ChangeRecord> read_change_record(std::string_view text) {
  auto keys = read_key_file_group(text, kChangeRecordGroup);
  if (!keys) return std::nullopt;
  ChangeRecord change{read_record(*keys), {}, value_of_key(*keys, kStaysOnKey) == "true"};
  const std::string states = value_of_key(*keys, kWithoutOursKey).value_or("");
  for (std::string_view item : raw_items(states)) {
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    change.without_ours.emplace(std::string(item.substr(0, equals)), std::string(item.substr(equals + 1)));
  }
  return change;
}

}  // namespace corvale
