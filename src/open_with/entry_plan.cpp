#include "open_with/entry_plan.h"

#include <algorithm>
#include <span>
#include <vector>

#include "open_with/default_pins.h"
#include "open_with/entry_identity.h"
#include "open_with/gio_view.h"
#include "open_with/mime_cache.h"
#include "open_with/readers_brief.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// The edit of a file beside the entry: the one read already, else the file as it is now
// (holding nothing of ours); nothing when it cannot be read, or is larger than what is
// planned from. The edits' places stay put as others are added.
FileEdit* edit_of(const OpenWithPlace& place, FileEdits& edits, const std::string& name) {
  if (auto file = edits.find(name); file != edits.end()) {
    return file->second.without_ours.text.size() > kKeyFileMaxBytes ? nullptr : &file->second;
  }
  auto file = read_key_file(in_folder(place, name), kKeyFileMaxBytes);
  if (!file) return nullptr;
  FileEdit edit{name, *file, *file, file->text, file->exists ? Made::lines : Made::file};
  return &edits.emplace(name, std::move(edit)).first->second;
}

// The folders as xdg-mime reads them without anything of ours.
XdgMimeFolders folders_without_ours(const OpenWithPlace& place, const StandInTexts& texts) {
  XdgMimeFolders folders = place.folders;
  for (const auto& [name, text] : texts) folders.overrides[in_folder(place, name)] = text;
  return folders;
}

// GIO's associations as they would be without anything of ours: asked of a view of the
// user's data folder without it, wherever something of ours is there.
std::optional<AssociatedApps> gio_without_ours(const OpenWithPlace& place, const FileEdits& edits,
                                               const StandInTexts& texts) {
  if (!place.associated_apps) return AssociatedApps{};
  const bool ours_there = existing_entry(entry_path(place)).kind != Existing::none ||
                          std::any_of(edits.begin(), edits.end(), [](const auto& file) {
                            return !file.second.before.same_as(file.second.without_ours);
                          });
  if (!ours_there || !place.scratch) {
    return place.associated_apps(open_with_types(), std::nullopt, place.lock_wait.sleep);
  }
  auto view = GioView::make(*place.scratch, place.folders.data_home, texts);
  if (!view) return std::nullopt;
  return place.associated_apps(open_with_types(), view->data_home(), place.lock_wait.sleep);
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

std::optional<FileEdits> read_file_edits(const OpenWithPlace& place, const std::optional<OpenWithRecord>& record) {
  FileEdits files;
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

StandInTexts texts_without_ours(const FileEdits& edits) {
  StandInTexts texts{{std::string(kOpenWithEntryName), std::nullopt}};
  for (const auto& [name, file] : edits) texts.emplace(name, file.without_ours.text_if_there());
  return texts;
}

std::string readers_brief_without_ours(const OpenWithPlace& place, const StandInTexts& texts) {
  return readers_brief(place.folders, texts, is_ours_alone);
}

std::optional<Plan> plan_entry(const OpenWithPlace& place, FileEdits edits, std::string readers_brief) {
  Plan plan{{}, std::move(edits), std::move(readers_brief)};
  // Every file the plan may edit is read first, and xdg-mime and GIO read those very texts:
  // one that another program writes meanwhile (during GIO's wait above all) is then not
  // written over (write_key_file). One that cannot be read refuses the plan only where it
  // is to hold pins.
  FileEdit* cache = edit_of(place, plan.files, std::string(kMimeCacheName));
  FileEdit* list = edit_of(place, plan.files, std::string(kDefaultAppsListName));
  if (cache == nullptr || !desktop_reads(place, cache->without_ours) ||
      (list != nullptr && !desktop_reads(place, list->without_ours))) {
    return std::nullopt;
  }
  for (const std::string& name : xdg_mime_pin_files(place.folders)) (void)edit_of(place, plan.files, name);
  const StandInTexts texts = texts_without_ours(plan.files);
  plan.record.xdg_mime = xdg_mime_pins(folders_without_ours(place, texts), open_with_types(), kOpenWithEntryName);
  auto associated = gio_without_ours(place, plan.files, texts);
  if (!associated) return std::nullopt;
  plan.record.gio.pins =
      gio_pins(*associated, open_with_types(), kOpenWithEntryName, list != nullptr ? list->without_ours.text : "");
  std::vector<PinnedFile*> pinned{&plan.record.gio};
  for (PinnedFile& file : plan.record.xdg_mime) pinned.push_back(&file);
  for (PinnedFile* file : pinned) {
    if (file->pins.empty()) continue;
    FileEdit* edit = edit_of(place, plan.files, file->name);
    if (edit == nullptr || !pin_edit(place, *file, *edit)) return std::nullopt;
  }
  KeyFileEdit with_entry = with_cache_entry(cache->without_ours.text, kOpenWithEntryName, open_with_types());
  plan.record.cache_made = cache->without_ours.exists ? with_entry.made : Made::file;
  if (with_entry.text != cache->before.text && !writable(cache->before)) return std::nullopt;
  if (!can_leave(place, cache->name, with_entry.text)) return std::nullopt;
  cache->after = std::move(with_entry.text);
  cache->made = plan.record.cache_made;
  return plan;
}

}  // namespace corvale
