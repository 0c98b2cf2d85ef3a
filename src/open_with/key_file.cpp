/*
 * Reads key-file text the way GLib does and edits it line by line. The constructor splits the text
 * into lines that each keep their body and their own ending, and text() joins them back, so an
 * unedited text comes out byte for byte. headers, group_end, entries_of and entry_read find groups
 * and keys through the free parsers group_of and key_value. insert and erase share the ending
 * rules, so that erasing undoes an insert at the end of the text. The free value helpers unescape
 * or split one value, and read_key_file_group uses KeyFile to gather a single group's keys.
 */
#include "open_with/key_file.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace corvale {

namespace {

// GLib's g_ascii_isspace.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view without_leading_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view without_trailing_space(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// GLib reads a line without the CR before its LF. A CR left at the end of the text (or
// before that CR) is read as part of the line; an edit can put an LF after it, which
// turns the two into one line ending. Both read the same here: without them.
std::string_view without_cr(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// One escaped character of a value; nothing for one GLib refuses. `in_list`: \; stands for ';'.
std::optional<char> escape(char next, bool in_list) {
  switch (next) {
    case 's': return ' ';
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '\\': return '\\';
    // Outside a list, \; is refused like any unknown escape, so unescaped on a\;b gives nothing.
    case ';':
      if (in_list) return ';';
      return std::nullopt;
    default: return std::nullopt;
  }
}

// A group's header and its lines. The header is built by appending: GCC 12 at -O3 warns
// of an overlap in "[" + string.
std::vector<std::string> group_lines(std::string_view group, std::span<const std::string> lines) {
  std::vector<std::string> added(1);
  added.front().append("[").append(group).append("]");
  added.insert(added.end(), lines.begin(), lines.end());
  return added;
}

}  // namespace

std::optional<std::string_view> group_of(std::string_view line) {
  // The CR is taken off before the leading space: "  [Foo] \t\r" gives Foo. The first ']' closes
  // the name, so "[a]b]" is no header because 'b' follows it.
  std::string_view text = without_leading_space(without_cr(line));
  if (text.empty() || text.front() != '[') return std::nullopt;
  std::size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  if (text.find_first_not_of(" \t", close + 1) != std::string_view::npos) return std::nullopt;
  return text.substr(1, close - 1);
}

std::optional<KeyValue> key_value(std::string_view line) {
  std::string_view text = without_leading_space(without_cr(line));
  // Example: "  Name = x " gives key "Name" and value "x ", whose trailing space stays. "=x" has
  // an empty key and is refused.
  if (text.empty() || text.front() == '#' || text.front() == '[') return std::nullopt;
  std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
  return KeyValue{without_trailing_space(text.substr(0, equals)), without_leading_space(text.substr(equals + 1))};
}

std::optional<std::string> unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 1 == value.size()) return std::nullopt;
    auto c = escape(value[++i], false);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

std::optional<std::vector<std::string>> string_list(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Each ';' closes an item, even an empty one, so "a;;b" gives a, "" and b.
    if (value[i] == ';') {
      items.push_back(std::exchange(item, {}));
    } else if (value[i] != '\\') {
      item.push_back(value[i]);
    } else {
      if (i + 1 == value.size()) return std::nullopt;
      auto c = escape(value[++i], true);
      if (!c) return std::nullopt;
      item.push_back(*c);
    }
  }
  // Only a non-empty last piece is kept, so "a;b;" and "a;b" both give a and b. An empty value
  // gives an empty list.
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::vector<std::string_view> raw_items(std::string_view value) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (;;) {
    // There is always at least one piece: "" gives one empty piece, and "a;b;" gives a, b and "".
    std::size_t end = value.find(';', start);
    items.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return items;
    start = end + 1;
  }
}

std::string joined_items(std::span<const std::string_view> items) {
  std::string value;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) value.push_back(';');
    value.append(items[i]);
  }
  return value;
}

std::optional<std::map<std::string, std::string>> read_key_file_group(std::string_view text, std::string_view group) {
  // insert_or_assign lets the last line of a repeated key win. entries_of walks every group of
  // that name in order, so a later group overrides an earlier one.
  if (!is_valid_utf8(text)) return std::nullopt;
  KeyFile file(text);
  if (file.headers(group).empty()) return std::nullopt;
  std::map<std::string, std::string> keys;
  for (const auto& entry : file.entries_of(group)) {
    keys.insert_or_assign(std::string(entry.item.key), std::string(entry.item.value));
  }
  return keys;
}

std::optional<std::string> value_of_key(const std::map<std::string, std::string>& keys, std::string_view key) {
  auto found = keys.find(std::string(key));
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

bool KeyFile::ends_with_newline(const Line& line) { return line.end.ends_with('\n'); }

// Example: a last line stored as body "x" with end "\r" gets "\r\n" from insert(). Taking "\n" off
// leaves "\r" again. An end that does not carry `added` is cleared instead.
void KeyFile::unend(Line& line, std::string_view added) {
  if (line.end.ends_with(added)) {
    line.end.resize(line.end.size() - added.size());
  } else {
    line.end.clear();
  }
  // A bare CR of its own that the ending made part of a CRLF ends the text again.
  if (line.end.empty() && line.body.ends_with('\r')) {
    line.body.pop_back();
    line.end.push_back('\r');
  }
}

KeyFile::KeyFile(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      std::string_view last = text.substr(start);
      const bool bare_cr = last.ends_with('\r');
      if (bare_cr) last.remove_suffix(1);
      // A bare CR at the very end goes into the ending, not the body, so that the parsers never
      // see it and text() still gives it back.
      lines_.push_back({std::string(last), bare_cr ? "\r" : ""});
      break;
    }
    // Example: "a\r\nb" gives the line "a" ended by "\r\n", then the line "b" with no ending.
    std::size_t end = newline > start && text[newline - 1] == '\r' ? newline - 1 : newline;
    lines_.push_back({std::string(text.substr(start, end - start)), std::string(text.substr(end, newline + 1 - end))});
    start = newline + 1;
  }
  auto ended = std::find_if(lines_.begin(), lines_.end(), ends_with_newline);
  // When no line ends with a newline, and also for an empty text, added lines are ended with "\n".
  ending_ = ended != lines_.end() ? ended->end : "\n";
}

std::string KeyFile::text() const {
  std::string text;
  for (const Line& line : lines_) text.append(line.body).append(line.end);
  return text;
}

std::vector<std::size_t> KeyFile::headers(std::string_view group) const {
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Any line that is not a header compares unequal. A group named twice yields each of its
    // headers.
    if (group_of(lines_[i].body) == group) found.push_back(i);
  }
  return found;
}

std::size_t KeyFile::group_end(std::size_t header) const {
  std::size_t end = header + 1;
  while (end < lines_.size() && !group_of(lines_[end].body)) ++end;
  return end;
}

std::vector<KeyFile::Entry> KeyFile::entries_of(std::string_view group) const {
  std::vector<Entry> entries;
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (auto opened = group_of(lines_[i].body)) {
      // Each header sets whether the lines after it count. Key lines before the first header are
      // never collected.
      inside = *opened == group;
    } else if (auto item = key_value(lines_[i].body); item && inside) {
      entries.push_back({i, *item});
    }
  }
  return entries;
}

std::optional<KeyFile::Entry> KeyFile::entry_read(std::string_view group, std::string_view key) const {
  std::optional<Entry> found;
  for (const auto& entry : entries_of(group)) {
    // Later matches overwrite earlier ones, so the last line of the key is the one GLib reads.
    if (entry.item.key == key) found = entry;
  }
  return found;
}

void KeyFile::insert(std::size_t position, std::span<const std::string> lines) {
  if (lines.empty()) return;
  std::vector<Line> added;
  for (const std::string& body : lines) added.push_back({body, ending_});
  // Example: for "a=1" with no ending, inserting "b=2" at the end gives "a=1\nb=2". The old last
  // line takes the ending and the new one stays unended.
  if (position == lines_.size() && position > 0 && !ends_with_newline(lines_.back())) {
    lines_.back().end += ending_;
    added.back().end.clear();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), added.begin(), added.end());
}

Made KeyFile::add_to_group(std::string_view group, std::span<const std::string> lines) {
  auto found = headers(group);
  if (!found.empty()) {
    // Inserted right after the first header, so the new lines come before the group's existing
    // lines.
    insert(found.front() + 1, lines);
    return Made::lines;
  }
  // With no such group, the header and lines go at the end. For an empty text this makes the whole
  // file.
  insert(size(), group_lines(group, lines));
  return Made::group;
}

void KeyFile::add_group_first(std::string_view group, std::span<const std::string> lines) {
  insert(0, group_lines(group, lines));
}

void KeyFile::erase(std::size_t index) {
  // Only an unended last line with a line before it needs the previous line's ending restored.
  if (index + 1 == lines_.size() && index > 0 && !ends_with_newline(lines_[index])) {
    // The ending insert() gave it was the text's own as it was then: that of its first
    // line, unless this was the only line.
    unend(lines_[index - 1], index >= 2 ? lines_[0].end : "\n");
  }
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

void KeyFile::erase(std::span<const std::size_t> ascending) {
  // From the end, so that the positions before hold.
  for (auto it = ascending.rbegin(); it != ascending.rend(); ++it) erase(*it);
}

void KeyFile::erase_group_if_empty(std::size_t header) {
  // Blank or comment lines still count as lines, so a group holding only those is kept.
  if (header < lines_.size() && group_end(header) == header + 1) erase(header);
}

}  // namespace corvale
