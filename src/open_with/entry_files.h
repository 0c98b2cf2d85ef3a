// The files beside the "Open with" entry as a change reads and writes them: the key files
// that hold our lines (lists of defaults, the MIME cache), what of each is ours by the
// entry's record, and the entry itself.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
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
// The prefixes of our temporary files beside the entry.
inline constexpr std::string_view kListTempPrefix = ".corvale-mimeapps-";
inline constexpr std::string_view kCacheTempPrefix = ".corvale-mimeinfo-";
inline constexpr std::string_view kDefaultsTempPrefix = ".corvale-defaults-";
inline constexpr std::string_view kChangeTempPrefix = ".corvale-open-with-change-";
inline constexpr std::array<std::string_view, 5> kOurTemporaryPrefixes = {
    kEntryTempPrefix, kListTempPrefix, kCacheTempPrefix, kDefaultsTempPrefix, kChangeTempPrefix};

// Whether a name beside the entry is one that only we write: the entry, the change record,
// a temporary file of ours. The readers learn nothing from these but the entry itself.
bool is_ours_alone(std::string_view name);

std::filesystem::path in_folder(const OpenWithPlace& place, std::string_view name);
std::filesystem::path entry_path(const OpenWithPlace& place);

// Where and when a file was last written, as lstat(2) gives it: a rename over it, or a
// write into it, changes the inode or the change time.
struct FileStamp {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// A key file beside the entry as found: its text (empty when there is none), whether it
// is there, its permissions, and its stamp taken before its text was read.
struct KeyFileOnDisk {
  std::string text;
  bool exists = false;
  mode_t mode = 0;
  FileStamp stamp{};
  std::optional<std::string> text_if_there() const {
    return exists ? std::optional<std::string>(text) : std::nullopt;
  }
  // The same file: there or not alike, with the same bytes.
  bool same_as(const KeyFileOnDisk& other) const { return exists == other.exists && text == other.text; }
};

// Nothing when something stands there that is not read: a link, a folder, a file larger
// than `cap`.
std::optional<KeyFileOnDisk> read_key_file(const std::filesystem::path& path, std::size_t cap);

// Whether the file reads again as `before`: there or not alike, with the same bytes and
// the same stamp (a write during the reading of `before` changed the stamp after it was
// taken). One that can no longer be read (a link put in its place) does not.
bool reads_as(const std::filesystem::path& path, const KeyFileOnDisk& before);

// A file that the desktop refuses whole says nothing to it, our lines included.
bool desktop_reads(const OpenWithPlace& place, const std::string& text);
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file);

// A file that its owner may not write is left as it is; checked here, as a rename over
// it would replace it all the same (and root may write anything).
bool writable(const KeyFileOnDisk& file);

enum class KeyFileWrite {
  written,            // the file holds the new text (or, made by us and left empty, is gone)
  changed_meanwhile,  // another program wrote it since `before` was read: nothing written
  failed,
};

// Puts the file's new text in place with the permissions it had; a file that we made
// goes when nothing is left in it. Other programs write these files too (installers
// rebuild the cache, settings dialogs write the lists): once the new text is on disk, it
// reads the file again, and then takes its stamp once more right before the rename or the
// removal, and writes nothing where it is no longer `before`, the file the new text was
// made from. A write of another program that lands between that last look and the rename
// is replaced all the same: rename(2) cannot be made on a condition, and other programs'
// writers share that moment with us.
KeyFileWrite write_key_file(const std::filesystem::path& path, std::string_view prefix, const KeyFileOnDisk& before,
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
  std::string text;                         // ours only: as found
};

// What stands at the entry's name. A link, folder or unreadable file is not ours.
FoundEntry existing_entry(const std::filesystem::path& path);

}  // namespace corvale
