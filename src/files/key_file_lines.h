// Key files of the desktop that others own (a default-application list, a MIME cache),
// edited line by line so that what one change adds the next can take out to the byte:
// every line keeps its own ending, and an added group or file is recorded as such.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// What a change made besides its lines: nothing (lines in a group that was there), the
// group (added at the end), or the whole file (there was none).
enum class Made { lines, group, file };

// The record of a Made in a desktop entry value: "" for lines, "group", "file"; and back
// (anything else reads as lines).
std::string_view made_record(Made made);
Made read_made_record(std::string_view record);

// The group a header line opens, or nothing for any other line.
std::optional<std::string_view> group_of(std::string_view line);

struct KeyValue {
  std::string_view key;
  std::string_view value;  // spaces and tabs around it left out
};

// A "key=value" line; nothing for a comment, a header or any other line.
std::optional<KeyValue> key_value(std::string_view line);

// A list value's items between its ';', as GLib splits a list ("a;b;" gives a, b and an
// empty last one); joined again with ';' they give the value back.
std::vector<std::string_view> list_items(std::string_view value);

class KeyFileLines {
 public:
  explicit KeyFileLines(std::string_view text);

  std::string text() const;
  std::size_t size() const { return lines_.size(); }
  const std::string& line(std::size_t index) const { return lines_[index].body; }
  void set_line(std::size_t index, std::string body) { lines_[index].body = std::move(body); }

  // The line that opens the first (or last) group of that name.
  std::optional<std::size_t> first_header(std::string_view group) const;
  std::optional<std::size_t> last_header(std::string_view group) const;
  // Where the group that the header opens ends: the next header, or the end of the text.
  std::size_t group_end(std::size_t header) const;

  // The "key=value" lines of every group of that name, in order, with their positions; the
  // views hold while those lines are not changed.
  struct Entry {
    std::size_t index;
    KeyValue item;
  };
  std::vector<Entry> entries_of(std::string_view group) const;
  // The position of the line of a key that GLib reads in the groups of that name: of
  // several, the last.
  std::optional<std::size_t> line_read(std::string_view group, std::string_view key) const;

  // Inserts lines before `position`, ended as the text's lines are. Placed after a last
  // line that has no ending (or only a bare CR, which GLib reads as part of the line), they
  // end the text the same way: that line gets one after what it had, the last of them none.
  void insert(std::size_t position, std::span<const std::string> lines);
  // Adds lines at the start of the first group of that name, or (Made::group) in a group
  // of that name added at the end when there is none.
  Made add_to_group(std::string_view group, const std::vector<std::string>& lines);
  // Takes out one line; a last line without an ending leaves the line before it as it
  // was before insert() ended it (its bare CR, if it had one, included).
  void erase(std::size_t index);
  // Takes out the lines at these positions (in ascending order), each as erase() does.
  void erase(std::span<const std::size_t> ascending);
  // Takes out the last group of that name when nothing but its header is left of it.
  void erase_last_group_if_empty(std::string_view group);

 private:
  struct Line {
    std::string body;
    // "\n", "\r\n"; for a last line without one, "" or a bare "\r" that ends the text.
    std::string end;
  };
  static bool ends_with_newline(const Line& line);
  // Takes `added` off the end of a line that insert() ended, leaving it last again.
  static void unend(Line& line, std::string_view added);
  std::vector<Line> lines_;
  std::string ending_;  // the text's own: that of its first ended line
};

}  // namespace corvale
