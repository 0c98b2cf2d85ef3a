#include "files/kept_defaults.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

constexpr std::string_view kDefaultsGroup = "Default Applications";

std::string_view trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

bool is_blank(std::string_view line) { return trimmed(line).empty(); }

// The group a header line opens, or nothing for any other line.
std::optional<std::string_view> group_of(std::string_view line) {
  std::string_view text = trimmed(line);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyValue> key_value(std::string_view line) {
  std::string_view text = trimmed(line);
  std::size_t equals = text.find('=');
  if (text.empty() || text.front() == '#' || equals == std::string_view::npos) return std::nullopt;
  return KeyValue{trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, bool final_newline) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_newline) text.push_back('\n');
  }
  return text;
}

std::string line_of(const KeptDefault& kept) { return kept.type + "=" + kept.app + ";"; }

// Takes out a group header whose group is left with blank lines only, with those lines;
// at the end of the text also the blank line that set it apart.
void drop_if_empty(std::vector<std::string>& lines, std::size_t header) {
  std::size_t end = header + 1;
  while (end < lines.size() && !group_of(lines[end])) {
    if (!is_blank(lines[end])) return;
    ++end;
  }
  std::size_t start = header;
  if (end == lines.size() && start > 0 && is_blank(lines[start - 1])) --start;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

bool can_keep_default(std::string_view app) {
  if (app.empty() || !is_valid_utf8(app) || trimmed(app) != app) return false;
  return std::none_of(app.begin(), app.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';' || c == '\\';
  });
}

std::set<std::string> default_app_types(std::string_view list) {
  std::set<std::string> types;
  bool in_defaults = false;
  for (const std::string& line : lines_of(list)) {
    if (auto group = group_of(line)) {
      in_defaults = *group == kDefaultsGroup;
    } else if (auto entry = key_value(line); entry && in_defaults) {
      types.emplace(entry->key);
    }
  }
  return types;
}

std::string with_kept_defaults(std::string_view list, std::span<const KeptDefault> kept) {
  if (kept.empty()) return std::string(list);
  std::vector<std::string> lines = lines_of(list);
  std::vector<std::string> ours;
  for (const KeptDefault& item : kept) ours.push_back(line_of(item));
  auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return group_of(line) == std::optional<std::string_view>(kDefaultsGroup);
  });
  if (header != lines.end()) {
    lines.insert(header + 1, ours.begin(), ours.end());
    return joined(lines, list.empty() || list.back() == '\n');
  }
  if (!lines.empty() && !is_blank(lines.back())) lines.emplace_back();
  lines.push_back("[" + std::string(kDefaultsGroup) + "]");
  lines.insert(lines.end(), ours.begin(), ours.end());
  return joined(lines, true);
}

std::string without_kept_defaults(std::string_view list, std::span<const KeptDefault> kept) {
  std::vector<KeptDefault> left(kept.begin(), kept.end());
  std::vector<std::string> lines;
  std::vector<std::size_t> touched;  // headers of the groups that lost a line
  std::optional<std::size_t> header;
  for (std::string& line : lines_of(list)) {
    if (auto group = group_of(line)) {
      header = *group == kDefaultsGroup ? std::optional<std::size_t>(lines.size()) : std::nullopt;
    } else if (auto entry = key_value(line); entry && header) {
      auto ours = std::find_if(left.begin(), left.end(), [&](const KeptDefault& item) {
        return item.type == entry->key && item.app + ";" == entry->value;
      });
      if (ours != left.end()) {
        left.erase(ours);
        if (touched.empty() || touched.back() != *header) touched.push_back(*header);
        continue;
      }
    }
    lines.push_back(std::move(line));
  }
  // Later groups first, so that the positions of earlier ones hold.
  for (auto it = touched.rbegin(); it != touched.rend(); ++it) drop_if_empty(lines, *it);
  if (std::all_of(lines.begin(), lines.end(), is_blank)) return {};
  return joined(lines, list.empty() || list.back() == '\n');
}

std::string kept_defaults_record(std::span<const KeptDefault> kept) {
  std::string record;
  for (const KeptDefault& item : kept) record += line_of(item);
  return record;
}

std::vector<KeptDefault> read_kept_defaults_record(std::string_view record) {
  std::vector<KeptDefault> kept;
  std::size_t start = 0;
  while (start < record.size()) {
    std::size_t end = record.find(';', start);
    if (end == std::string_view::npos) end = record.size();
    std::string_view item = record.substr(start, end - start);
    start = end + 1;
    std::size_t equals = item.find('=');
    if (equals == 0 || equals == std::string_view::npos) continue;
    KeptDefault read{std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))};
    if (can_keep_default(read.app)) kept.push_back(std::move(read));
  }
  return kept;
}

}  // namespace corvale
