#include "open_with/default_pins.h"

#include <algorithm>

#include "base/path_text.h"

namespace corvale {

namespace {

// Whether the [Added Associations] line that GLib reads for the type names the app.
bool adds(std::string_view list, std::string_view type, std::string_view app) {
  const KeyFile file(list);
  auto read = file.entry_read(kAddedAssociations, type);
  return read && value_lists(read->item.value, app);
}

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

std::string desktop_id_of(std::string_view entry_path) {
  constexpr std::string_view kApplications = "/applications/";
  std::size_t at = entry_path.rfind(kApplications);
  std::string id(at == std::string_view::npos ? entry_path.substr(entry_path.rfind('/') + 1)
                                              : entry_path.substr(at + kApplications.size()));
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

namespace {

// The entries' paths that KDE lists before `app` (all it lists when it has none of that
// id), each ended by ';', to stand ahead of it on a pin's line; ours left out.
std::string kde_ahead(const KdeOrder& kde, const std::string& type, std::string_view app, std::string_view ours) {
  auto order = kde.find(type);
  if (order == kde.end()) return {};
  std::string ahead;
  for (const std::string& path : order->second) {
    const std::string id = desktop_id_of(path);
    if (id == app) break;
    if (id == ours) continue;
    // A path that a line cannot hold is left out: KDE keeps it where its own rank puts it.
    if (path.find(';') != std::string::npos || !can_stand_ahead(path)) continue;
    ahead += path + ";";
  }
  return ahead;
}

}  // namespace

std::vector<Pin> gio_pins(const AssociatedApps& associated, std::span<const std::string_view> types,
                          std::string_view ours, std::string_view users_list, std::span<const std::string> lists_before,
                          const KdeOrder& kde) {
  std::vector<Pin> pins;
  const KeyFile users(users_list);
  for (std::string_view type : types) {
    auto apps = associated.find(std::string(type));
    if (apps == associated.end()) continue;
    auto first = std::find_if(apps->second.begin(), apps->second.end(), [&](const std::string& app) { return app != ours; });
    if (first == apps->second.end() || !can_pin(*first)) continue;
    const std::string& app = *first;
    if (std::any_of(lists_before.begin(), lists_before.end(),
                    [&](const std::string& list) { return adds(list, type, app); })) {
      continue;
    }
    auto read = users.entry_read(kAddedAssociations, type);
    if (read && value_lists(read->item.value, app)) continue;
    std::string ahead = read ? ahead_of_pin(read->item.value) : std::string();
    pins.push_back({std::string(type), app, ahead + kde_ahead(kde, std::string(type), app, ours)});
  }
  return pins;
}

std::vector<PinnedFile> xdg_mime_pins(const XdgMimeFolders& folders, std::span<const std::string_view> types,
                                      std::string_view ours) {
  // A session without a desktop reads only the lists every desktop reads: where it finds
  // a [Default Applications] line, every session stops there or before.
  XdgMimeFolders asked = folders;
  asked.desktops.clear();
  std::vector<PinnedFile> files;
  std::map<std::string, std::string, std::less<>> unprefixed;
  std::vector<std::string> prefixes{""};
  for (const std::string& prefix : xdg_mime_prefixes(folders)) {
    if (can_pin_for_prefix(prefix)) prefixes.push_back(prefix);
  }
  for (const std::string& prefix : prefixes) {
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

std::optional<std::string> desktop_list_name(std::string_view desktop) {
  std::string first = ascii_lowercase(desktop.substr(0, desktop.find(':')));
  if (!can_pin_for_prefix(first)) return std::nullopt;
  return first.append(kDesktopListSuffix);
}

PinnedFile desktop_pinned_file(std::string_view list_name) {
  return {std::string(list_name), std::string(kDefaultApplications), PinPlace::after_line_read, {}, Made::lines};
}

std::vector<PinnedFile> desktop_default_pins(std::span<const Pin> gio, const KdeOrder& no_desktop,
                                             std::span<const SessionAnswers> sessions,
                                             const std::map<std::string, std::string>& users_lists) {
  std::vector<PinnedFile> files;
  for (const SessionAnswers& session : sessions) {
    auto name = desktop_list_name(session.desktop);
    if (!name || std::any_of(files.begin(), files.end(), [&](const PinnedFile& f) { return f.name == *name; })) continue;
    auto users = users_lists.find(*name);
    const KeyFile users_list(users == users_lists.end() ? std::string_view() : std::string_view(users->second));
    PinnedFile file = desktop_pinned_file(*name);
    for (const Pin& pin : gio) {
      auto order = session.kde.find(pin.type);
      if (order == session.kde.end() || order->second.empty()) continue;
      const std::string first = desktop_id_of(order->second.front());
      auto plain = no_desktop.find(pin.type);
      const bool same_first = plain != no_desktop.end() && !plain->second.empty() &&
                              desktop_id_of(plain->second.front()) == first;
      auto gio_default = session.gio_defaults.find(pin.type);
      if (same_first || first == pin.app || !can_pin(first) || gio_default == session.gio_defaults.end() ||
          gio_default->second != first || users_list.entry_read(kDefaultApplications, pin.type)) {
        continue;
      }
      file.pins.push_back({pin.type, first});
    }
    if (!file.pins.empty()) files.push_back(std::move(file));
  }
  return files;
}

}  // namespace corvale
