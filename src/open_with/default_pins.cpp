#include "open_with/default_pins.h"

#include <algorithm>

namespace corvale {

namespace {

// xdg-mime cuts what it finds at '=' and ';': a pin must hold neither.
bool can_pin_for_xdg_mime(std::string_view app) { return can_pin(app) && app.find('=') == std::string_view::npos; }

}  // namespace

PinnedFile gio_pinned_file(std::string_view group) {
  return {std::string(kDefaultAppsListName), std::string(group), PinPlace::after_line_read, {}, Made::lines};
}

PinnedFile xdg_mime_pinned_file(std::string_view prefix) {
  // GLib reads the older list of defaults as its own, not a menu prefix's.
  const PinPlace place = prefix.empty() ? PinPlace::first_group_of_glib_file : PinPlace::first_group;
  return {std::string(prefix) + std::string(kDefaultsListName), std::string(kXdgMimePinGroup), place, {}, Made::lines};
}

bool can_pin_for_prefix(std::string_view prefix) {
  if (prefix.empty()) return false;
  for (char c : prefix) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::vector<Pin> gio_pins(const AssociatedApps& associated, std::span<const std::string_view> types,
                          std::string_view ours, std::string_view users_list) {
  std::vector<Pin> pins;
  const KeyFile users(users_list);
  for (std::string_view type : types) {
    auto apps = associated.find(std::string(type));
    if (apps == associated.end()) continue;
    std::vector<std::string> order;
    for (const std::string& app : apps->second) {
      if (app == ours) continue;
      if (!can_pin(app)) break;
      if (std::find(order.begin(), order.end(), app) == order.end()) order.push_back(app);
    }
    auto read = users.entry_read(kAddedAssociations, type);
    const std::string ahead = read ? ahead_of_pin(read->item.value) : std::string();
    // What the user's line repeats comes first all the same.
    std::erase_if(order, [&](const std::string& app) { return value_lists(ahead, app); });
    if (order.empty()) continue;
    pins.push_back({std::string(type), order.front(), ahead, {order.begin() + 1, order.end()}});
  }
  return pins;
}

namespace {

// The menu prefixes whose files may hold xdg-mime's pins: none first.
std::vector<std::string> pin_prefixes(const XdgMimeFolders& folders) {
  std::vector<std::string> prefixes{""};
  for (const std::string& prefix : xdg_mime_prefixes(folders)) {
    if (can_pin_for_prefix(prefix)) prefixes.push_back(prefix);
  }
  return prefixes;
}

}  // namespace

std::vector<std::string> xdg_mime_pin_files(const XdgMimeFolders& folders) {
  std::vector<std::string> names;
  for (const std::string& prefix : pin_prefixes(folders)) names.push_back(xdg_mime_pinned_file(prefix).name);
  return names;
}

std::vector<PinnedFile> xdg_mime_pins(const XdgMimeFolders& folders, std::span<const std::string_view> types,
                                      std::string_view ours) {
  // A session without a desktop reads only the lists every desktop reads: where it finds
  // a [Default Applications] line, every session stops there or before.
  XdgMimeFolders asked = folders;
  asked.desktops.clear();
  std::vector<PinnedFile> files;
  std::map<std::string, std::string, std::less<>> unprefixed;
  for (const std::string& prefix : pin_prefixes(folders)) {
    asked.menu_prefix = prefix;
    PinnedFile file = xdg_mime_pinned_file(prefix);
    for (std::string_view type : types) {
      auto answer = xdg_mime_default(asked, type);
      if (!answer || answer->found != XdgMimeFound::from_cache_on || answer->app == ours ||
          !can_pin_for_xdg_mime(answer->app)) {
        continue;
      }
      if (prefix.empty()) {
        unprefixed.emplace(std::string(type), answer->app);
      } else if (auto kept = unprefixed.find(type); kept != unprefixed.end() && kept->second == answer->app) {
        continue;  // the pin without a prefix, read after the prefix's files, gives it
      }
      file.pins.push_back({std::string(type), answer->app});
    }
    if (!file.pins.empty()) files.push_back(std::move(file));
  }
  return files;
}

bool glib_reads(std::string_view name) { return name.ends_with(kDefaultAppsListName) || name == kDefaultsListName; }

PinnedFile desktop_pinned_file(std::string_view list_name) {
  return {std::string(list_name), std::string(kDefaultApplications), PinPlace::after_line_read, {}, Made::lines};
}

}  // namespace corvale
