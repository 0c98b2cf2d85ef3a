#include "files/kept_defaults.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

std::string line_of(const KeptDefault& kept) { return kept.type + "=" + kept.app + ";"; }

}  // namespace

bool can_keep_default(std::string_view app) {
  if (app.empty() || !is_valid_utf8(app)) return false;
  if (app.front() == ' ' || app.front() == '\t' || app.back() == ' ' || app.back() == '\t') return false;
  return std::none_of(app.begin(), app.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';' || c == '\\';
  });
}

std::set<std::string> types_named(std::string_view list, std::string_view group) {
  std::set<std::string> types;
  KeyFileLines lines(list);
  for (const auto& entry : lines.entries_of(group)) types.emplace(entry.item.key);
  return types;
}

KeyFileEdit with_kept_defaults(std::string_view list, std::span<const KeptDefault> kept) {
  KeyFileLines lines(list);
  std::vector<std::string> ours;
  for (const KeptDefault& item : kept) ours.push_back(line_of(item));
  if (ours.empty()) return {std::string(list), Made::lines};
  const Made made = lines.add_to_group(kAddedAssociations, ours);
  return {lines.text(), made};
}

std::string without_kept_defaults(std::string_view list, std::span<const KeptDefault> kept, Made made,
                                  std::string_view group) {
  KeyFileLines lines(list);
  std::vector<KeptDefault> left(kept.begin(), kept.end());
  std::vector<std::size_t> ours;
  for (const auto& entry : lines.entries_of(group)) {
    auto item = std::find_if(left.begin(), left.end(), [&](const KeptDefault& k) {
      return k.type == entry.item.key && k.app + ";" == entry.item.value;
    });
    if (item == left.end()) continue;
    left.erase(item);
    ours.push_back(entry.index);
  }
  lines.erase(ours);
  if (made != Made::lines) lines.erase_last_group_if_empty(group);
  return lines.text();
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
