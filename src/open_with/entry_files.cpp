/*
 * Reads, compares and writes the key files beside the entry. read_key_file pairs an lstat stamp
 * with the file's text. write_key_file prepares the new text first, then asks reads_as whether
 * bytes and stamp still match `before`, and only then commits or unlinks. parts_of gives each file
 * the record names a function that takes our lines out, and existing_entry tells our entry from a
 * foreign one by its owner key.
 */
#include "open_with/entry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "base/atomic_file.h"
#include "open_with/entry_identity.h"
#include "open_with/mime_cache.h"

namespace corvale {

namespace fs = std::filesystem;

bool is_ours_alone(std::string_view name) {
  return name == kOpenWithEntryName || name == kChangeRecordName ||
         std::any_of(kOurTemporaryPrefixes.begin(), kOurTemporaryPrefixes.end(),
                     [name](std::string_view prefix) { return is_temporary_name(name, prefix); });
}

fs::path in_folder(const OpenWithPlace& place, std::string_view name) { return *place.applications / name; }
fs::path entry_path(const OpenWithPlace& place) { return in_folder(place, kOpenWithEntryName); }

namespace {

FileStamp stamp_of(const struct stat& info) {
  // The change time is folded into nanoseconds, so 5 s and 7 ns give 5'000'000'007.
  return {info.st_ino, info.st_size, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec};
}

// Whether the file's stamp is still the one taken when `before` was read (one not there
// still is not).
bool stamped_as(const fs::path& path, const KeyFileOnDisk& before) {
  struct stat info {};
  // A failed lstat with ENOENT still matches a `before` that was not there; any other failure
  // counts as changed.
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT && !before.exists;
  return before.exists && stamp_of(info) == before.stamp;
}

}  // namespace

std::optional<KeyFileOnDisk> read_key_file(const fs::path& path, std::size_t cap) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Nothing there reads as an empty, absent file, unlike nullopt, which refuses the read.
    if (errno == ENOENT) return KeyFileOnDisk{};
    return std::nullopt;
  }
  FileRead read = read_settings_file(path, cap);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return std::nullopt;
  // Only the permission bits are kept, setuid, setgid and sticky included, so that a replacement
  // is given the same mode.
  return KeyFileOnDisk{std::move(*text), true, static_cast<mode_t>(info.st_mode & 07777), stamp_of(info)};
}

bool reads_as(const fs::path& path, const KeyFileOnDisk& before) {
  // The file is read back under the larger written cap, so one that a change grew past
  // kKeyFileMaxBytes still compares.
  auto now = read_key_file(path, kWrittenMaxBytes);
  // The stamp last, as close to a rename that follows as can be.
  return now && now->same_as(before) && stamped_as(path, before);
}

bool desktop_reads(const OpenWithPlace& place, const std::string& text) {
  return !place.reads_key_file || place.reads_key_file(text);
}
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file) {
  return !file.exists || desktop_reads(place, file.text);
}

bool writable(const KeyFileOnDisk& file) { return !file.exists || (file.mode & S_IWUSR) != 0; }

KeyFileWrite write_key_file(const fs::path& path, std::string_view prefix, const KeyFileOnDisk& before,
                            const std::string& text, Made made) {
  // A file we made that is left with no text is removed rather than written empty; if it is
  // already absent, there is nothing to do.
  if (made == Made::file && text.empty()) {
    if (!before.exists) return KeyFileWrite::written;
    if (!reads_as(path, before)) return KeyFileWrite::changed_meanwhile;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? KeyFileWrite::written : KeyFileWrite::failed;
  }
  // When the text is the same, nothing is written, so an unwritable file that needs no change
  // still succeeds.
  if (before.exists && text == before.text) return KeyFileWrite::written;
  if (!writable(before)) return KeyFileWrite::failed;
  // The new text is on disk before the file is read again, so that only the rename stands
  // between that read and the replacement.
  auto pending = PendingReplacement::prepare(path, prefix, text,
                                             before.exists ? std::optional<mode_t>(before.mode) : std::nullopt);
  if (!pending) return KeyFileWrite::failed;
  if (!reads_as(path, before)) return KeyFileWrite::changed_meanwhile;
  // The rename comes only after the second look; a commit that fails reports failed, not
  // changed_meanwhile.
  return pending->commit() ? KeyFileWrite::written : KeyFileWrite::failed;
}

std::string_view temp_prefix_of(std::string_view name) {
  // Any name that ends in the list's name takes the list prefix, while the cache name must match
  // exactly; every other name takes the defaults prefix.
  if (name.ends_with(kDefaultAppsListName)) return kListTempPrefix;
  if (name == kMimeCacheName) return kCacheTempPrefix;
  return kDefaultsTempPrefix;
}

std::vector<OurPart> parts_of(const OpenWithRecord& record) {
  std::vector<OurPart> parts;
  parts.push_back({std::string(kMimeCacheName), record.cache_made, [made = record.cache_made](std::string_view text) {
                     return without_cache_entry(text, kOpenWithEntryName, made);
                   }});
  // The GIO file comes first, then the xdg-mime files, then the desktops' files; each lambda holds
  // its own copy of its PinnedFile.
  std::vector<PinnedFile> pinned{record.gio};
  pinned.insert(pinned.end(), record.xdg_mime.begin(), record.xdg_mime.end());
  pinned.insert(pinned.end(), record.desktops.begin(), record.desktops.end());
  for (const PinnedFile& file : pinned) {
    if (file.pins.empty()) continue;
    parts.push_back({file.name, file.made,
                     [file](std::string_view text) { return without_pins(text, file.pins, file.group, file.made, file.place); }});
  }
  return parts;
}

FoundEntry existing_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means a folder on the path is not a folder, so nothing stands at the name; any other
    // error counts as foreign.
    return {errno == ENOENT || errno == ENOTDIR ? Existing::none : Existing::foreign, {}, {}};
  }
  FileRead read = read_settings_file(path, kWrittenMaxBytes);
  if (std::holds_alternative<ReadRefusal>(read)) return {Existing::foreign, {}, {}};
  std::string& text = std::get<std::string>(read);
  auto entry = read_desktop_entry(text);
  // Text without a readable group, or without the marker as its owner value, counts as foreign.
  if (!entry || value_of_key(*entry, kOpenWithOwnerKey) != std::string(kOpenWithOwnerMarker)) {
    return {Existing::foreign, {}, {}};
  }
  return {Existing::ours, std::move(*entry), std::move(text)};
}

}  // namespace corvale
