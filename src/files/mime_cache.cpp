/*
 * Edits the [MIME Cache] group of a mimeinfo.cache text through KeyFileLines, treating each type's
 * value as a ';'-separated item list. with_cache_entry puts one entry id on each type's line and
 * returns a Made value, which without_cache_entry is given back so it knows whether it may also
 * drop the group.
 */
#include "files/mime_cache.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace corvale {

namespace {

constexpr std::string_view kCacheGroup = "MIME Cache";

using Items = std::vector<std::string_view>;

std::string joined(const Items& items) {
  std::string value;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) value.push_back(';');
    value.append(items[i]);
  }
  return value;
}

bool lists(const Items& items, std::string_view id) { return std::find(items.begin(), items.end(), id) != items.end(); }

bool lists_an_app(const Items& items) {
  return std::any_of(items.begin(), items.end(), [](std::string_view item) { return !item.empty(); });
}

std::string_view value_of(const KeyFileLines& lines, std::size_t index) { return key_value(lines.line(index))->value; }

// The line with a new value in place of its (non-empty) value, what stands around it kept.
std::string with_value(std::string_view line, std::string_view value, std::string_view replacement) {
  // value must be a view into line, since its offset comes from pointer difference: for
  // "image/png=a;" with value "a;" the offset is 10, so the key and '=' are kept.
  const auto at = static_cast<std::size_t>(value.data() - line.data());
  std::string changed(line.substr(0, at));
  changed.append(replacement).append(line.substr(at + value.size()));
  return changed;
}

}  // namespace

KeyFileEdit with_cache_entry(std::string_view cache, std::string_view id, std::span<const std::string_view> types) {
  KeyFileLines lines(cache);
  std::vector<std::string> at_start;
  for (std::string_view type : types) {
    const auto at = lines.line_read(kCacheGroup, type);
    Items items = at ? list_items(value_of(lines, *at)) : Items{};
    if (lists(items, id)) continue;
    if (lists_an_app(items)) {
      // Before the empty item that a closing ';' leaves, so that the line ends as it did.
      items.insert(items.back().empty() ? items.end() - 1 : items.end(), id);
      // For "a.desktop;" the items are {"a.desktop", ""}, so the line becomes "a.desktop;id;".
      lines.set_line(*at, with_value(lines.line(*at), value_of(lines, *at), joined(items)));
      continue;
    }
    // A type with no line, or whose line lists only empty items, gets its own line "type=;id;",
    // placed right after that line when there is one.
    std::string own(type);
    own.append("=;").append(id).push_back(';');
    if (at) {
      lines.insert(*at + 1, std::span<const std::string>(&own, 1));
    } else {
      at_start.push_back(std::move(own));
    }
  }
  const Made made = lines.add_to_group(kCacheGroup, at_start);
  return {lines.text(), made};
}

std::string without_cache_entry(std::string_view cache, std::string_view id, Made made) {
  KeyFileLines lines(cache);
  std::vector<std::size_t> emptied;
  for (const auto& entry : lines.entries_of(kCacheGroup)) {
    Items items = list_items(entry.item.value);
    if (!lists(items, id)) continue;
    std::erase(items, id);
    if (lists_an_app(items)) {
      lines.set_line(entry.index, with_value(lines.line(entry.index), entry.item.value, joined(items)));
    } else {
      emptied.push_back(entry.index);
    }
  }
  // Emptied lines are erased together after the loop, so the indices from entries_of stay valid
  // while other lines are rewritten.
  lines.erase(emptied);
  // With Made::lines the group was already there before adding, so it stays even when empty.
  if (made != Made::lines) lines.erase_last_group_if_empty(kCacheGroup);
  return lines.text();
}

bool cache_lists(std::string_view cache, std::string_view type, std::string_view id) {
  KeyFileLines lines(cache);
  const auto at = lines.line_read(kCacheGroup, type);
  return at && lists(list_items(value_of(lines, *at)), id);
}

}  // namespace corvale
