#include "open_with/mime_cache.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace corvale {

namespace {

constexpr std::string_view kCacheGroup = "MIME Cache";

using Items = std::vector<std::string_view>;

bool lists(const Items& items, std::string_view id) { return std::find(items.begin(), items.end(), id) != items.end(); }

bool lists_an_app(const Items& items) {
  return std::any_of(items.begin(), items.end(), [](std::string_view item) { return !item.empty(); });
}

// The line with a new value in place of its (non-empty) value, what stands around it kept.
std::string with_value(std::string_view line, std::string_view value, std::string_view replacement) {
  const auto at = static_cast<std::size_t>(value.data() - line.data());
  std::string changed(line.substr(0, at));
  changed.append(replacement).append(line.substr(at + value.size()));
  return changed;
}

// The value as edited: white space after it (which GLib would read as one more item)
// stays where it is, after the items.
std::string_view edited(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

}  // namespace

KeyFileEdit with_cache_entry(std::string_view cache, std::string_view id, std::span<const std::string_view> types) {
  KeyFile lines(cache);
  std::vector<std::string> at_start;
  for (std::string_view type : types) {
    const auto read = lines.entry_read(kCacheGroup, type);
    const std::string_view value = read ? edited(read->item.value) : std::string_view();
    Items items = read ? raw_items(value) : Items{};
    if (lists(items, id)) continue;
    if (lists_an_app(items)) {
      // Before the empty item that a closing ';' leaves, so that the line ends as it did.
      items.insert(items.back().empty() ? items.end() - 1 : items.end(), id);
      lines.set_line(read->index, with_value(lines.line(read->index), value, joined_items(items)));
      continue;
    }
    std::string own(type);
    own.append("=;").append(id).push_back(';');
    if (read) {
      lines.insert(read->index + 1, std::span<const std::string>(&own, 1));
    } else {
      at_start.push_back(std::move(own));
    }
  }
  const Made made = lines.add_to_group(kCacheGroup, at_start);
  return {lines.text(), made};
}

std::string without_cache_entry(std::string_view cache, std::string_view id, Made made) {
  KeyFile lines(cache);
  std::vector<std::size_t> emptied;
  for (const auto& entry : lines.entries_of(kCacheGroup)) {
    const std::string_view value = edited(entry.item.value);
    Items items = raw_items(value);
    if (!lists(items, id)) continue;
    std::erase(items, id);
    if (lists_an_app(items)) {
      lines.set_line(entry.index, with_value(lines.line(entry.index), value, joined_items(items)));
    } else {
      emptied.push_back(entry.index);
    }
  }
  lines.erase(emptied);
  if (made != Made::lines) {
    auto headers = lines.headers(kCacheGroup);
    if (!headers.empty()) lines.erase_group_if_empty(headers.back());
  }
  return lines.text();
}

}  // namespace corvale
