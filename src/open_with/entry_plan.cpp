#include "open_with/entry_plan.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "open_with/applications_state.h"
#include "open_with/default_pins.h"
#include "open_with/gio_view.h"
#include "open_with/mime_cache.h"
#include "open_with/open_with_entry.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// A file as it is without anything of ours: as the record's part of it leaves it, else as
// found; nothing when it cannot be read, or is larger than what is planned from.
std::optional<KeyFileOnDisk> without_ours(const OpenWithPlace& place, const FilesFound& found,
                                          const std::string& name) {
  if (auto file = found.find(name); file != found.end()) {
    if (file->second.without_ours.text.size() > kKeyFileMaxBytes) return std::nullopt;
    return file->second.without_ours;
  }
  return read_key_file(in_folder(place, name), kKeyFileMaxBytes);
}

// What the files would say to the readers without anything of ours: their texts (nothing
// for a file that would not be there) by name, as the GIO view and xdg-mime's reading
// take them in place of the files.
std::map<std::string, std::optional<std::string>> texts_without_ours(const FilesFound& found) {
  std::map<std::string, std::optional<std::string>> texts;
  for (const auto& [name, file] : found) texts.emplace(name, file.without_ours.state_text());
  return texts;
}

// The folders as xdg-mime reads them without anything of ours: the entry left out.
XdgMimeFolders folders_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  XdgMimeFolders folders = place.folders;
  folders.overrides[entry_path(place)] = std::nullopt;
  for (const auto& [name, text] : texts_without_ours(found)) folders.overrides[in_folder(place, name)] = text;
  return folders;
}

// GIO's associations as they would be without anything of ours: asked of a view of the
// user's data folder without it, wherever something of ours is there.
std::optional<AssociatedApps> gio_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  if (!place.associated_apps) return AssociatedApps{};
  const bool ours_there = existing_entry(entry_path(place)).kind != Existing::none ||
                          std::any_of(found.begin(), found.end(), [](const auto& file) {
                            return file.second.before.state_text() != file.second.without_ours.state_text();
                          });
  if (!ours_there || !place.scratch) {
    return place.associated_apps(open_with_types(), std::nullopt, place.lock_wait.sleep);
  }
  constexpr std::array<std::string_view, 1> kLeftOut = {kOpenWithEntryName};
  auto view = GioView::make(*place.scratch, place.folders.data_home, texts_without_ours(found), kLeftOut);
  if (!view) return std::nullopt;
  return place.associated_apps(open_with_types(), view->data_home(), place.lock_wait.sleep);
}

// The lists that GIO reads before the user's data folder, as they are; those it refuses
// whole say nothing.
std::vector<std::string> lists_read_first(const OpenWithPlace& place) {
  std::vector<std::string> lists;
  for (const fs::path& path : gio_lists_read_first(place.folders)) {
    auto list = read_key_file(path, kKeyFileMaxBytes);
    if (list && list->exists && desktop_reads(place, *list)) lists.push_back(std::move(list->text));
  }
  return lists;
}

// Whether a text can be what a change leaves in a file: one that the change can read back,
// and, for a list GLib reads, one that it still reads.
bool can_leave(const OpenWithPlace& place, const std::string& name, const std::string& text) {
  return text.size() <= kWrittenMaxBytes && (!glib_reads(name) || desktop_reads(place, text));
}

// Adds one file's pins to its edit; false when the file is one that GLib refuses (before or
// after), that cannot be written, whose KConfig lines KConfig would not read in the pins'
// places, or that would grow past what a change reads back.
bool pin_edit(const OpenWithPlace& place, PinnedFile& pinned, FileEdit& file) {
  if (glib_reads(pinned.name) && !desktop_reads(place, file.without_ours)) return false;
  KeyFileEdit edit = with_pins(file.without_ours.text, pinned.pins, pinned.group, pinned.place);
  pinned.made = file.without_ours.exists ? edit.made : Made::file;
  if (edit.text != file.before.text && !writable(file.before)) return false;
  if (pinned.place == PinPlace::after_line_read && !kconfig_reads_pins(edit.text, pinned.pins, pinned.group)) {
    return false;
  }
  if (!can_leave(place, pinned.name, edit.text)) return false;
  file.after = std::move(edit.text);
  file.made = pinned.made;
  return true;
}

}  // namespace

std::optional<FilesFound> files_found(const OpenWithPlace& place, const std::optional<OpenWithRecord>& record) {
  FilesFound files;
  if (!record) return files;
  for (const OurPart& part : parts_of(*record)) {
    auto [file, added] = files.try_emplace(part.name);
    if (added) {
      auto before = read_key_file(in_folder(place, part.name), kWrittenMaxBytes);
      if (!before) return std::nullopt;
      file->second = {part.name, *before, *before, {}, Made::lines};
    }
    KeyFileOnDisk& without = file->second.without_ours;
    if (!without.exists) continue;
    without.text = part.without(without.text);
    if (part.made == Made::file && without.text.empty()) without = KeyFileOnDisk{};
  }
  for (auto& [name, file] : files) {
    file.after = file.without_ours.text;
    file.made = file.without_ours.exists ? Made::lines : Made::file;
  }
  return files;
}

std::string state_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  constexpr std::array<std::string_view, 1> kLeftOut = {kOpenWithEntryName};
  return applications_state(place.folders, texts_without_ours(found), kLeftOut);
}

std::optional<Plan> plan_entry(const OpenWithPlace& place, FilesFound found, std::string state) {
  Plan plan{{}, std::move(found), std::move(state)};
  auto list = without_ours(place, plan.files, std::string(kDefaultAppsListName));
  auto cache = without_ours(place, plan.files, std::string(kMimeCacheName));
  if (!cache || !desktop_reads(place, *cache) || (list && !desktop_reads(place, *list))) return std::nullopt;
  auto associated = gio_without_ours(place, plan.files);
  if (!associated) return std::nullopt;
  plan.record.gio.pins = gio_pins(*associated, open_with_types(), kOpenWithEntryName, list ? list->text : "",
                                  lists_read_first(place));
  plan.record.xdg_mime = xdg_mime_pins(folders_without_ours(place, plan.files), open_with_types(), kOpenWithEntryName);
  std::vector<PinnedFile*> pinned{&plan.record.gio};
  for (PinnedFile& file : plan.record.xdg_mime) pinned.push_back(&file);
  for (PinnedFile* file : pinned) {
    if (file->pins.empty()) continue;
    auto without = without_ours(place, plan.files, file->name);
    if (!without) return std::nullopt;
    auto [edit, added] = plan.files.try_emplace(file->name, FileEdit{file->name, *without, *without, without->text,
                                                                     without->exists ? Made::lines : Made::file});
    if (!pin_edit(place, *file, edit->second)) return std::nullopt;
  }
  FileEdit& listed = plan.files.try_emplace(std::string(kMimeCacheName),
                                            FileEdit{std::string(kMimeCacheName), *cache, *cache, {}, Made::lines})
                         .first->second;
  KeyFileEdit with_entry = with_cache_entry(listed.without_ours.text, kOpenWithEntryName, open_with_types());
  plan.record.cache_made = listed.without_ours.exists ? with_entry.made : Made::file;
  if (with_entry.text != listed.before.text && !writable(listed.before)) return std::nullopt;
  if (!can_leave(place, listed.name, with_entry.text)) return std::nullopt;
  listed.after = std::move(with_entry.text);
  listed.made = plan.record.cache_made;
  return plan;
}

OpenWithRecord both_records(const OpenWithRecord& from, const OpenWithRecord& to) {
  OpenWithRecord both = to;
  for (const Pin& pin : from.gio.pins) {
    if (std::find(both.gio.pins.begin(), both.gio.pins.end(), pin) == both.gio.pins.end()) both.gio.pins.push_back(pin);
  }
  for (const PinnedFile& file : from.xdg_mime) {
    auto same = std::find_if(both.xdg_mime.begin(), both.xdg_mime.end(),
                             [&](const PinnedFile& kept) { return kept.name == file.name; });
    if (same == both.xdg_mime.end()) {
      both.xdg_mime.push_back(file);
      continue;
    }
    for (const Pin& pin : file.pins) {
      if (std::find(same->pins.begin(), same->pins.end(), pin) == same->pins.end()) same->pins.push_back(pin);
    }
  }
  return both;
}

}  // namespace corvale
