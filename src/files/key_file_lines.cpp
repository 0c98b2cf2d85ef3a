/*
 * Splits a key file into lines that each keep their body and their own ending, so that text()
 * gives back the input byte for byte, and edits it by position. The readers (group_of, key_value,
 * entries_of, line_read) look only at bodies. insert gives new lines the text's first ending. When
 * appending after an unended last line, it moves the missing ending onto the added lines. erase
 * reverses that, taking the first line's ending as the one insert used. made_record and
 * read_made_record carry a change's Made in a record, so that a later removal knows whether to
 * take out a group.
 */
#include "files/key_file_lines.h"

#include <algorithm>

namespace corvale {

namespace {

// Strips spaces, tabs and CRs from both ends; all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

}  // namespace

bool KeyFileLines::ends_with_newline(const Line& line) { return line.end.ends_with('\n'); }

void KeyFileLines::unend(Line& line, std::string_view added) {
  // When the end still holds `added`, only that is taken off, so a bare CR it had before stays;
  // otherwise the end is cleared.
  if (line.end.ends_with(added)) {
    line.end.resize(line.end.size() - added.size());
  } else {
    line.end.clear();
  }
  // A bare CR of its own that the ending made part of a CRLF ends the text again.
  if (line.end.empty() && line.body.ends_with('\r')) {
    // Body "a\r" with end "\r\n", unended by "\r\n", becomes body "a" and end "\r": the same
    // bytes, in the form the constructor gives a last line.
    line.body.pop_back();
    line.end.push_back('\r');
  }
}

std::string_view made_record(Made made) {
  switch (made) {
    case Made::group: return "group";
    case Made::file: return "file";
    // Lines has no record: the empty string, which read_made_record reads back as lines, like any
    // unknown text.
    case Made::lines: break;
  }
  return "";
}

Made read_made_record(std::string_view record) {
  if (record == "group") return Made::group;
  if (record == "file") return Made::file;
  return Made::lines;
}

std::optional<std::string_view> group_of(std::string_view line) {
  std::string_view text = trimmed(line);
  // The check runs after trimming, so " [g] " opens group g and "[]" opens a group with an empty
  // name.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  return text.substr(1, text.size() - 2);
}

std::optional<KeyValue> key_value(std::string_view line) {
  std::string_view text = trimmed(line);
  std::size_t equals = text.find('=');
  // A line starting with '#' is a comment even if it holds '='. Key and value are each trimmed, so
  // "k = v" gives "k" and "v", and "=v" gives an empty key.
  if (text.empty() || text.front() == '#' || equals == std::string_view::npos) return std::nullopt;
  return KeyValue{trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1))};
}

std::vector<std::string_view> list_items(std::string_view value) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find(';', start);
    // There is always at least one item: "" gives one empty item.
    items.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return items;
    start = end + 1;
  }
}

KeyFileLines::KeyFileLines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      std::string_view last = text.substr(start);
      // A last line without LF keeps a trailing CR in its end rather than its body, the same form
      // unend restores.
      const bool bare_cr = last.ends_with('\r');
      if (bare_cr) last.remove_suffix(1);
      lines_.push_back({std::string(last), bare_cr ? "\r" : ""});
      break;
    }
    // A CR right before the LF belongs to the ending, so "k=v\r\n" gives body "k=v" and end
    // "\r\n".
    std::size_t end = newline > start && text[newline - 1] == '\r' ? newline - 1 : newline;
    lines_.push_back({std::string(text.substr(start, end - start)), std::string(text.substr(end, newline + 1 - end))});
    start = newline + 1;
  }
  // A text with no LF at all, the empty text included, gets "\n" as its ending.
  auto ended = std::find_if(lines_.begin(), lines_.end(), ends_with_newline);
  ending_ = ended != lines_.end() ? ended->end : "\n";
}

std::string KeyFileLines::text() const {
  std::string text;
  // Bodies and ends together are the whole input, so an unchanged object gives back the same
  // bytes.
  for (const Line& line : lines_) text.append(line.body).append(line.end);
  return text;
}

std::optional<std::size_t> KeyFileLines::first_header(std::string_view group) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (group_of(lines_[i].body) == group) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> KeyFileLines::last_header(std::string_view group) const {
  for (std::size_t i = lines_.size(); i > 0; --i) {
    if (group_of(lines_[i - 1].body) == group) return i - 1;
  }
  return std::nullopt;
}

std::size_t KeyFileLines::group_end(std::size_t header) const {
  std::size_t end = header + 1;
  while (end < lines_.size() && !group_of(lines_[end].body)) ++end;
  return end;
}

std::optional<std::size_t> KeyFileLines::line_read(std::string_view group, std::string_view key) const {
  std::optional<std::size_t> found;
  for (const auto& entry : entries_of(group)) {
    // The match is overwritten each time, so the last one across all groups of that name wins.
    if (entry.item.key == key) found = entry.index;
  }
  return found;
}

std::vector<KeyFileLines::Entry> KeyFileLines::entries_of(std::string_view group) const {
  std::vector<Entry> entries;
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (auto opened = group_of(lines_[i].body)) {
      // Each header decides whether the lines up to the next header count; key lines before the
      // first header never do.
      inside = *opened == group;
    } else if (auto item = key_value(lines_[i].body); item && inside) {
      entries.push_back({i, *item});
    }
  }
  return entries;
}

void KeyFileLines::insert(std::size_t position, std::span<const std::string> lines) {
  if (lines.empty()) return;
  std::vector<Line> added;
  for (const std::string& body : lines) added.push_back({body, ending_});
  // Appending after an unended last line gives that line ending_ and the last added line none:
  // "[g]\nk=v" plus "x" at the end gives "[g]\nk=v\nx".
  if (position == lines_.size() && position > 0 && !ends_with_newline(lines_.back())) {
    lines_.back().end += ending_;
    added.back().end.clear();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(position), added.begin(), added.end());
}

Made KeyFileLines::add_to_group(std::string_view group, const std::vector<std::string>& lines) {
  // Lines go right after the first header, ahead of that group's existing lines.
  if (auto header = first_header(group)) {
    insert(*header + 1, lines);
    return Made::lines;
  }
  std::string header("[");
  header.append(group).push_back(']');
  // Header and lines go in as two inserts. In an unended text the header first becomes the unended
  // last line, and the second insert passes that state on to the last added line.
  insert(size(), std::span<const std::string>(&header, 1));
  insert(size(), lines);
  return Made::group;
}

void KeyFileLines::erase(std::size_t index) {
  // For example, "c" added to "a\nb" gives "a\nb\nc"; erasing index 2 takes "\n" back off "b" and
  // leaves "a\nb".
  if (index + 1 == lines_.size() && index > 0 && !ends_with_newline(lines_[index])) {
    // The ending insert() gave it was the text's own as it was then: that of its first
    // line, unless this was the only line.
    unend(lines_[index - 1], index >= 2 ? lines_[0].end : "\n");
  }
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

void KeyFileLines::erase(std::span<const std::size_t> ascending) {
  // From the end, so that the positions before hold.
  for (auto it = ascending.rbegin(); it != ascending.rend(); ++it) erase(*it);
}

void KeyFileLines::erase_last_group_if_empty(std::string_view group) {
  auto header = last_header(group);
  // The group counts as empty only when its header is followed by another header or the end; a
  // blank or comment line keeps it.
  if (header && group_end(*header) == *header + 1) erase(*header);
}

}  // namespace corvale
