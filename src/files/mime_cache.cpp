#include "files/mime_cache.h"

#include <optional>
#include <vector>

namespace corvale {

namespace {

constexpr std::string_view kCacheGroup = "MIME Cache";

bool lists(std::string_view value, std::string_view id) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    if (value.substr(start, end - start) == id) return true;
    start = end + 1;
  }
  return false;
}

// The lines of the [MIME Cache] groups that name a type, by type; the first one counts.
std::optional<std::size_t> line_for(const KeyFileLines& lines, std::string_view type) {
  for (const auto& [index, entry] : lines.entries_of(kCacheGroup)) {
    if (entry.key == type) return index;
  }
  return std::nullopt;
}

// The line without the id; nothing when it listed nothing else.
std::optional<std::string> line_without(std::string line, std::string_view id) {
  std::size_t equals = line.find('=');
  std::string unended(";");
  unended += id;
  // What with_cache_entry appends to a value that does not end in ';'.
  if (line.ends_with(unended) && line.size() - unended.size() > equals) {
    line.resize(line.size() - unended.size());
  } else {
    std::string item = std::string(id) + ";";
    std::size_t at = line.find(item, equals + 1);
    while (at != std::string::npos) {
      bool starts_item = line[at - 1] == ';' || key_value(line.substr(0, at))->value.empty();
      if (starts_item) {
        line.erase(at, item.size());
      } else {
        at += item.size();
      }
      at = line.find(item, at);
    }
  }
  auto entry = key_value(line);
  if (!entry || entry->value.empty() || entry->value == id) return std::nullopt;
  return line;
}

}  // namespace

KeyFileEdit with_cache_entry(std::string_view cache, std::string_view id, std::span<const std::string_view> types) {
  KeyFileLines lines(cache);
  std::vector<std::string> added;
  for (std::string_view type : types) {
    auto at = line_for(lines, type);
    if (!at) {
      added.push_back(std::string(type) + "=" + std::string(id) + ";");
      continue;
    }
    std::string_view value = key_value(lines.line(*at))->value;
    if (lists(value, id)) continue;
    std::string line = lines.line(*at);
    if (!value.empty() && !value.ends_with(';')) line += ";";
    line.append(id);
    if (value.empty() || value.ends_with(';')) line += ";";
    lines.set_line(*at, std::move(line));
  }
  const Made made = lines.add_to_group(kCacheGroup, added);
  return {lines.text(), made};
}

std::string without_cache_entry(std::string_view cache, std::string_view id, Made made) {
  KeyFileLines lines(cache);
  std::vector<std::size_t> emptied;
  for (const auto& [index, entry] : lines.entries_of(kCacheGroup)) {
    if (!lists(entry.value, id)) continue;
    if (auto rest = line_without(lines.line(index), id)) {
      lines.set_line(index, std::move(*rest));
    } else {
      emptied.push_back(index);
    }
  }
  lines.erase(emptied);
  if (made != Made::lines) lines.erase_last_group_if_empty(kCacheGroup);
  return lines.text();
}

}  // namespace corvale
