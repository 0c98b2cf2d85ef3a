// Key files of the desktop (lists of default applications, MIME caches, desktop entries),
// read as GLib's GKeyFile reads them and edited line by line, so that what one change adds
// the next can take out to the byte: every line keeps its own ending, and an added group
// or file is recorded as such.
//
// GLib's reading: each line loses its leading white space; an empty line or one starting
// with '#' is a comment; "[name]" (only spaces or tabs after the first ']') opens a group;
// "key=value" gives the key without the white space before '=' and the value without the
// white space after it (trailing white space stays). A group named twice is one group, and
// of a key given twice the last line counts.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// What a change made besides its lines: nothing (lines in a group that was there), the
// group, or the whole file (there was none).
enum class Made { lines, group, file };

// An edited key file's text, and what the edit made besides lines.
struct KeyFileEdit {
  std::string text;
  Made made = Made::lines;  // lines or group; the caller knows whether the file was there
};

// The group a header line opens, or nothing for any other line.
std::optional<std::string_view> group_of(std::string_view line);

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// A "key=value" line; nothing for a comment, a header or any other line.
std::optional<KeyValue> key_value(std::string_view line);

// A string value as GLib gives it (\s \n \t \r \\ undone); nothing for an escape GLib
// refuses.
std::optional<std::string> unescaped(std::string_view value);
// A list value as GLib gives it: split at each ';' that no backslash escapes, the empty
// piece after a last ';' left out, each item unescaped (\; too); nothing where GLib refuses.
std::optional<std::vector<std::string>> string_list(std::string_view value);
// A list value's pieces between its ';' as they stand, for editing: "a;b;" gives a, b and
// an empty last one; joined again with ';' they give the value back.
std::vector<std::string_view> raw_items(std::string_view value);
std::string joined_items(std::span<const std::string_view> items);

// The keys of the groups of that name in a text as GLib reads them (of a key given twice,
// the last line), their values as they stand (unescaping is the caller's); nothing when
// the text is not UTF-8 or has no such group.
std::optional<std::map<std::string, std::string>> read_key_file_group(std::string_view text, std::string_view group);

// The value of a key among those read_key_file_group gave; nothing when it is not there.
std::optional<std::string> value_of_key(const std::map<std::string, std::string>& keys, std::string_view key);

class KeyFile {
 public:
  explicit KeyFile(std::string_view text);

  std::string text() const;
  std::size_t size() const { return lines_.size(); }
  const std::string& line(std::size_t index) const { return lines_[index].body; }
  void set_line(std::size_t index, std::string body) { lines_[index].body = std::move(body); }

  // The lines that open a group of that name, in order.
  std::vector<std::size_t> headers(std::string_view group) const;
  // Where the group that the header opens ends: the next header, or the end of the text.
  std::size_t group_end(std::size_t header) const;

  // The "key=value" lines of every group of that name, in order, with their positions; the
  // views hold while those lines are not changed.
  struct Entry {
    std::size_t index;
    KeyValue item;
  };
  std::vector<Entry> entries_of(std::string_view group) const;
  // The line of a key that GLib reads in the groups of that name: of several, the last.
  std::optional<Entry> entry_read(std::string_view group, std::string_view key) const;

  // Inserts lines before `position`, ended as the text's lines are. Placed after a last
  // line that has no ending (or only a bare CR, which GLib reads as part of the line), they
  // end the text the same way: that line gets one after what it had, the last of them none.
  void insert(std::size_t position, std::span<const std::string> lines);
  // Adds lines at the start of the first group of that name, or (Made::group) in a group
  // of that name added at the end when there is none.
  Made add_to_group(std::string_view group, std::span<const std::string> lines);
  // Adds a group of that name with these lines before everything else.
  void add_group_first(std::string_view group, std::span<const std::string> lines);
  // Takes out one line; a last line without an ending leaves the line before it as it
  // was before insert() ended it (its bare CR, if it had one, included).
  void erase(std::size_t index);
  // Takes out the lines at these positions (in ascending order), each as erase() does.
  void erase(std::span<const std::size_t> ascending);
  // Takes out the group that this header opens when nothing but its header is left of it.
  void erase_group_if_empty(std::size_t header);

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
