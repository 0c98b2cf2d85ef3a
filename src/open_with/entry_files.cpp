#include "open_with/entry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <variant>

#include "base/atomic_file.h"
#include "open_with/mime_cache.h"
#include "open_with/open_with_entry.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListTempPrefix = ".corvale-mimeapps-";
constexpr std::string_view kCacheTempPrefix = ".corvale-mimeinfo-";
constexpr std::string_view kDefaultsTempPrefix = ".corvale-defaults-";
constexpr std::string_view kChangeTempPrefix = ".corvale-open-with-change-";

fs::path change_record_path(const OpenWithPlace& place) { return in_folder(place, kChangeRecordName); }

// Takes our part out of one file; true when it is out (or was never in). A file found as
// it is without ours (`untouched`) holds nothing of ours: a line of the user's that says
// what ours would is not taken in its place.
bool release(const OpenWithPlace& place, const OurPart& part, const std::string* untouched) {
  const fs::path path = in_folder(place, part.name);
  auto file = read_key_file(path, kWrittenMaxBytes);
  if (!file) return false;
  if (!file->exists) return true;
  if (untouched != nullptr && file_state(file->state_text()) == *untouched) return true;
  return write_key_file(path, temp_prefix_of(part.name), *file, part.without(file->text), part.made);
}

}  // namespace

fs::path in_folder(const OpenWithPlace& place, std::string_view name) { return *place.applications / name; }
fs::path entry_path(const OpenWithPlace& place) { return in_folder(place, kOpenWithEntryName); }

std::optional<KeyFileOnDisk> read_key_file(const fs::path& path, std::size_t cap) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return KeyFileOnDisk{};
    return std::nullopt;
  }
  FileRead read = read_settings_file(path, cap);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return std::nullopt;
  return KeyFileOnDisk{std::move(*text), true, static_cast<mode_t>(info.st_mode & 07777)};
}

bool desktop_reads(const OpenWithPlace& place, const std::string& text) {
  return !place.reads_key_file || place.reads_key_file(text);
}
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file) {
  return !file.exists || desktop_reads(place, file.text);
}

bool writable(const KeyFileOnDisk& file) { return !file.exists || (file.mode & S_IWUSR) != 0; }

bool write_key_file(const fs::path& path, std::string_view prefix, const KeyFileOnDisk& before,
                    const std::string& text, Made made) {
  if (made == Made::file && text.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (before.exists && text == before.text) return true;
  if (!writable(before)) return false;
  auto mode = before.exists ? std::optional<mode_t>(before.mode) : std::nullopt;
  return replace_file(path, prefix, text, mode) == WriteOutcome::written;
}

std::string_view temp_prefix_of(std::string_view name) {
  if (name.ends_with(kDefaultAppsListName)) return kListTempPrefix;
  if (name == kMimeCacheName) return kCacheTempPrefix;
  return kDefaultsTempPrefix;
}

std::vector<OurPart> parts_of(const OpenWithRecord& record) {
  std::vector<OurPart> parts;
  parts.push_back({std::string(kMimeCacheName), record.cache_made, [made = record.cache_made](std::string_view text) {
                     return without_cache_entry(text, kOpenWithEntryName, made);
                   }});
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
    return {errno == ENOENT || errno == ENOTDIR ? Existing::none : Existing::foreign, {}};
  }
  FileRead read = read_settings_file(path, kWrittenMaxBytes);
  if (std::holds_alternative<ReadRefusal>(read)) return {Existing::foreign, {}};
  auto entry = read_desktop_entry(std::get<std::string>(read));
  if (!entry || value_of_key(*entry, kOpenWithOwnerKey) != std::string(kOpenWithOwnerMarker)) {
    return {Existing::foreign, {}};
  }
  return {Existing::ours, std::move(*entry)};
}

bool write_change_record(const OpenWithPlace& place, const ChangeRecord& change) {
  const std::string text = change_record_text(change);
  return text.size() <= kWrittenMaxBytes &&
         replace_file(change_record_path(place), kChangeTempPrefix, text) == WriteOutcome::written;
}

bool clear_change_record(const OpenWithPlace& place) {
  if (::unlink(change_record_path(place).c_str()) != 0 && errno != ENOENT) return false;
  sync_folder(*place.applications);
  return true;
}

bool take_back(const OpenWithPlace& place, const ChangeRecord& change) {
  FoundEntry entry = existing_entry(entry_path(place));
  bool done = true;
  if (entry.kind == Existing::ours) {
    done = ::unlink(entry_path(place).c_str()) == 0 || errno == ENOENT;
    if (change.without_ours.empty()) {
      for (const OurPart& part : parts_of(read_record(entry.keys))) done = release(place, part, nullptr) && done;
    }
  }
  for (const OurPart& part : parts_of(change.record)) {
    auto state = change.without_ours.find(part.name);
    done = release(place, part, state == change.without_ours.end() ? nullptr : &state->second) && done;
  }
  return done && clear_change_record(place);
}

bool take_down(const OpenWithPlace& place, const OpenWithRecord& record) {
  ChangeRecord change{record, {}};
  for (const OurPart& part : parts_of(record)) {
    auto file = read_key_file(in_folder(place, part.name), kWrittenMaxBytes);
    if (!file) continue;  // not read: taken out by the rule, or not at all
    std::optional<std::string> without;
    if (file->exists) {
      without = part.without(file->text);
      if (part.made == Made::file && without->empty()) without.reset();
    }
    change.without_ours.emplace(part.name, file_state(without));
  }
  return write_change_record(place, change) && take_back(place, change);
}

CutChange undo_cut_change(const OpenWithPlace& place) {
  constexpr std::array<std::string_view, 5> kOurTemporaries = {kEntryTempPrefix, kListTempPrefix, kCacheTempPrefix,
                                                               kDefaultsTempPrefix, kChangeTempPrefix};
  (void)remove_stale_temporaries(*place.applications, kOurTemporaries);
  struct stat info {};
  if (::lstat(change_record_path(place).c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? CutChange::none : CutChange::not_taken_back;
  }
  FileRead read = read_settings_file(change_record_path(place), kWrittenMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return CutChange::not_taken_back;
  const ChangeRecord change = read_change_record(*text).value_or(ChangeRecord{});
  if (!take_back(place, change)) return CutChange::not_taken_back;
  return change.stays_on ? CutChange::taken_back_was_on : CutChange::taken_back;
}

}  // namespace corvale
