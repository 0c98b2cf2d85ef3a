/*
 * Writes, takes out and records the pinned defaults of kept_defaults.h on top of KeyFileLines.
 * with_kept_defaults places each line "type=ahead app;" after the line GLib reads for its type, or
 * at the start of the group. without_kept_defaults later finds those lines by comparing each
 * key=value line against value_of, so both sides must build the value the same way. The record
 * functions turn a list of KeptDefault into one ';'-separated value and back, escaping only the
 * ';' inside `ahead`. The character checks keep every piece readable through that round trip.
 */
#include "files/kept_defaults.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

// The value of our line: the repeated items, then the app with a closing ';'.
// without_kept_defaults matches lines by exactly this text; ahead "gone.desktop;" and app
// "v.desktop" give "gone.desktop;v.desktop;".
std::string value_of(const KeptDefault& kept) { return kept.ahead + kept.app + ";"; }

std::string line_of(const KeptDefault& kept) { return kept.type + "=" + value_of(kept); }

// Backslash is refused because read_record_item turns "\;" into ';', so a backslash before ';' in
// ahead would not read back as written; ';' itself is allowed since ahead is a list.
bool is_plain_text(std::string_view text) {
  return is_valid_utf8(text) && std::none_of(text.begin(), text.end(), [](char c) {
           auto byte = static_cast<unsigned char>(c);
           return byte < 0x20 || byte == 0x7f || c == '\\';
         });
}

// A record item, "type=app" or "type=ahead;app" with its ';' escaped.
std::string record_item(const KeptDefault& kept) {
  // Only `ahead` is escaped, since can_keep_default keeps ';' out of the app; e.g.
  // "text/plain=gone.desktop\;v.desktop".
  std::string item = kept.type + "=";
  for (char c : kept.ahead) {
    if (c == ';') item.push_back('\\');
    item.push_back(c);
  }
  return item + kept.app;
}

std::optional<KeptDefault> read_record_item(std::string_view escaped) {
  std::string item;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == ';') ++i;
    item.push_back(escaped[i]);
  }
  // The type ends at the first '='; an empty type or no '=' drops the item. The rest splits at its
  // last ';': "gone.desktop;v.desktop" gives ahead "gone.desktop;" (its ';' kept) and app
  // "v.desktop", and a value without ';' is all app.
  std::size_t equals = item.find('=');
  if (equals == 0 || equals == std::string::npos) return std::nullopt;
  std::string value = item.substr(equals + 1);
  std::size_t last = value.rfind(';');
  KeptDefault read{item.substr(0, equals), value.substr(last == std::string::npos ? 0 : last + 1),
                   last == std::string::npos ? std::string() : value.substr(0, last + 1)};
  // The app and ahead must pass the same checks they had to pass on writing; an item that fails is
  // left out by the caller's loop.
  if (!can_keep_default(read.app) || !is_plain_text(read.ahead)) return std::nullopt;
  return read;
}

}  // namespace

bool can_keep_default(std::string_view app) {
  if (app.empty() || !is_valid_utf8(app)) return false;
  // A leading space or tab would be lost when key_value trims a line whose ahead is empty, so
  // without_kept_defaults could not match it again. ';' would split the app inside a list, and
  // '\\' would clash with the record's escape.
  if (app.front() == ' ' || app.front() == '\t' || app.back() == ' ' || app.back() == '\t') return false;
  return std::none_of(app.begin(), app.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || c == ';' || c == '\\';
  });
}

std::set<std::string> types_named(std::string_view list, std::string_view group) {
  std::set<std::string> types;
  KeyFileLines lines(list);
  // A key that appears in several groups of that name counts once.
  for (const auto& entry : lines.entries_of(group)) types.emplace(entry.item.key);
  return types;
}

std::optional<std::string> line_read_for(std::string_view list, std::string_view group, std::string_view type) {
  KeyFileLines lines(list);
  auto at = lines.line_read(group, type);
  if (!at) return std::nullopt;
  // line_read only gives positions of key=value lines, so key_value cannot come back empty here.
  return std::string(key_value(lines.line(*at))->value);
}

bool value_lists(std::string_view value, std::string_view app) {
  // Whole items are compared, so "b.desktop" is not found in "ab.desktop;".
  const auto items = list_items(value);
  return std::find(items.begin(), items.end(), app) != items.end();
}

std::string ahead_of_ours(std::string_view users_value) {
  // Empty text, or text that could not go through the record, gives no ahead; otherwise the list
  // gets its closing ';', so "a.desktop;b.desktop" becomes "a.desktop;b.desktop;".
  if (users_value.empty() || !is_plain_text(users_value)) return {};
  std::string ahead(users_value);
  if (ahead.back() != ';') ahead.push_back(';');
  return ahead;
}

KeyFileEdit with_kept_defaults(std::string_view list, std::span<const KeptDefault> kept, std::string_view group) {
  // Nothing to add leaves the text as it is, with Made::lines, so no group is taken out later.
  if (kept.empty()) return {std::string(list), Made::lines};
  KeyFileLines lines(list);
  // After the line GLib reads for the type, which ours then replaces for it; from the
  // last such line up, so that the positions above stay as they are.
  std::vector<std::pair<std::size_t, std::string>> after_users;
  std::vector<std::string> at_start;
  for (const KeptDefault& item : kept) {
    if (auto at = lines.line_read(group, item.type)) {
      after_users.emplace_back(*at, line_of(item));
    } else {
      at_start.push_back(line_of(item));
    }
  }
  std::stable_sort(after_users.begin(), after_users.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [at, line] : after_users) lines.insert(at + 1, std::span<const std::string>(&line, 1));
  // The start-of-group lines go in only after the others, since inserting them first would shift
  // every position recorded in after_users.
  const Made made = lines.add_to_group(group, at_start);
  return {lines.text(), made};
}

std::string without_kept_defaults(std::string_view list, std::span<const KeptDefault> kept, Made made,
                                  std::string_view group) {
  KeyFileLines lines(list);
  // Each kept default removes at most one line, the first that matches, so a second identical line
  // stays.
  std::vector<KeptDefault> left(kept.begin(), kept.end());
  std::vector<std::size_t> ours;
  for (const auto& entry : lines.entries_of(group)) {
    auto item = std::find_if(left.begin(), left.end(), [&](const KeptDefault& k) {
      return k.type == entry.item.key && value_of(k) == entry.item.value;
    });
    if (item == left.end()) continue;
    left.erase(item);
    ours.push_back(entry.index);
  }
  lines.erase(ours);
  // An emptied group is taken out only when the change made the group or the file; a group that
  // was there before stays even if now empty.
  if (made != Made::lines) lines.erase_last_group_if_empty(group);
  return lines.text();
}

std::string kept_defaults_record(std::span<const KeptDefault> kept) {
  std::string record;
  for (const KeptDefault& item : kept) record += record_item(item) + ";";
  return record;
}

std::vector<KeptDefault> read_kept_defaults_record(std::string_view record) {
  std::vector<KeptDefault> kept;
  std::size_t start = 0;
  while (start < record.size()) {
    std::size_t end = start;
    while (end < record.size() && record[end] != ';') end += record[end] == '\\' ? 2 : 1;
    end = std::min(end, record.size());
    if (auto read = read_record_item(record.substr(start, end - start))) kept.push_back(std::move(*read));
    // The separating ';' is skipped; an item that does not read is dropped, and reading goes on
    // with the next one.
    start = end + 1;
  }
  return kept;
}

std::optional<std::string> xdg_mime_listed_item(std::span<const std::string_view> files, std::string_view type) {
  const std::string pattern = std::string(type) + "=";
  for (std::string_view text : files) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = std::min(text.find('\n', start), text.size());
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      // A substring match, as grep's: the pattern may sit anywhere on the line.
      if (line.find(pattern) == std::string_view::npos) continue;
      // `cut -d= -f2 | cut -d';' -f1`: from the line's first '=' to the next '=' or ';'.
      std::string_view value = line.substr(line.find('=') + 1);
      return std::string(value.substr(0, value.find_first_of("=;")));
    }
  }
  return std::nullopt;
}

}  // namespace corvale
