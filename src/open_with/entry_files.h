// The files beside the "Open with" entry, as a change of the entry reads, writes and takes
// them back: the key files that hold our lines (lists of defaults, the MIME cache), the
// entry itself and the change record. Used by the change and its planning only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/key_file.h"
#include "open_with/open_with_place.h"
#include "open_with/open_with_record.h"

namespace corvale {

// A user's list of default applications, or a folder's MIME cache, is a few kilobytes;
// one of up to this size is planned from.
inline constexpr std::size_t kKeyFileMaxBytes = 1'048'576;
// What a change writes (a list or cache with our lines, whose pins may repeat a user's
// line of up to the size above; the entry and the change record, which carry the pins) is
// read back up to this size, and nothing larger is written: whatever a change wrote, the
// next one can take out.
inline constexpr std::size_t kWrittenMaxBytes = 4 * kKeyFileMaxBytes;
// The temporary file of a write of the entry.
inline constexpr std::string_view kEntryTempPrefix = ".corvale-open-with-";

std::filesystem::path in_folder(const OpenWithPlace& place, std::string_view name);
std::filesystem::path entry_path(const OpenWithPlace& place);

// A key file beside the entry as found: its text (empty when there is none), whether it
// is there, and its permissions.
struct KeyFileOnDisk {
  std::string text;
  bool exists = false;
  mode_t mode = 0;
  std::optional<std::string> state_text() const { return exists ? std::optional<std::string>(text) : std::nullopt; }
};

// Nothing when something stands there that is not read: a link, a folder, a file larger
// than `cap`.
std::optional<KeyFileOnDisk> read_key_file(const std::filesystem::path& path, std::size_t cap);

// A file that the desktop refuses whole says nothing to it, our lines included.
bool desktop_reads(const OpenWithPlace& place, const std::string& text);
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file);

// A file that its owner may not write is left as it is; checked here, as a rename over
// it would replace it all the same (and root may write anything).
bool writable(const KeyFileOnDisk& file);

// Puts the file's new text in place with the permissions it had; a file that we made
// goes when nothing is left in it.
bool write_key_file(const std::filesystem::path& path, std::string_view prefix, const KeyFileOnDisk& before,
                    const std::string& text, Made made);

// The prefix of a temporary file of ours for a write of the file of that name.
std::string_view temp_prefix_of(std::string_view name);

// What the record says of ours in one file: its name, what adding made there, and the
// file's text without it.
struct OurPart {
  std::string name;
  Made made;
  std::function<std::string(std::string_view)> without;
};

// The cache first (it makes the entry count), then the pins; a file without pins is left
// out.
std::vector<OurPart> parts_of(const OpenWithRecord& record);

enum class Existing { none, ours, foreign };

struct FoundEntry {
  Existing kind = Existing::none;
  std::map<std::string, std::string> keys;  // ours only
};

// What stands at the entry's name. A link, folder or unreadable file is not ours.
FoundEntry existing_entry(const std::filesystem::path& path);

// The change record beside the entry: written before a change's first write, cleared
// after its last.
bool write_change_record(const OpenWithPlace& place, const ChangeRecord& change);
bool clear_change_record(const OpenWithPlace& place);

// Takes back what the change recorded: the entry, when it is ours, and our part of every
// file the record names; then the record itself. A change record without file states
// names no file's state: the entry's own record is taken out too.
bool take_back(const OpenWithPlace& place, const ChangeRecord& change);

// The entry goes first (what is left beside it, were a later step to fail, changes
// nothing), then our part of each file, as a change of its own.
bool take_down(const OpenWithPlace& place, const OpenWithRecord& record);

// What taking back a change cut short found.
enum class CutChange { none, taken_back, taken_back_was_on, not_taken_back };

// Under the folder's lock: a change record there is that of a change that was cut short.
// Temporary files of ours left by a write that was cut go too.
CutChange undo_cut_change(const OpenWithPlace& place);

}  // namespace corvale
