// The plan of the "Open with" entry's pins: made from the files beside the entry as they
// are without anything of ours (the record's lines taken out in memory), from what each
// reader answers without the entry. "On" and the follow-ups of an entry that is on plan
// alike; only the files whose text the plan changes are then written.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "open_with/entry_files.h"
#include "open_with/open_with_place.h"
#include "open_with/open_with_record.h"

namespace corvale {

// One file beside the entry that a change may edit: as found, as it is without anything of
// ours, and as the change leaves it (`made` Made::file: gone when nothing is left).
struct FileEdit {
  std::string name;
  KeyFileOnDisk before;
  KeyFileOnDisk without_ours;
  std::string after;
  Made made = Made::lines;
  bool gone_after() const { return made == Made::file && after.empty(); }
  bool changes() const { return before.exists == gone_after() || (before.exists && before.text != after); }
};

// The edits of the files beside the entry, by name.
using FileEdits = std::map<std::string, FileEdit>;

// Reads each file that the record of an entry in place names, and takes our part out of
// its text, each edit leaving the file as it is without ours; nothing when one cannot be
// read. Without an entry, nothing is ours.
std::optional<FileEdits> read_file_edits(const OpenWithPlace& place, const std::optional<OpenWithRecord>& record);

// What the user's applications folder would say to the readers without anything of ours:
// the texts of the files beside the entry by name, and the entry itself left out (nothing
// stands for a file that would not be there), to be read in place of what is there.
StandInTexts texts_without_ours(const FileEdits& edits);

// What the readers read besides our lines, in brief (readers_brief.h), the files beside
// the entry read as `texts` gives them.
std::string readers_brief_without_ours(const OpenWithPlace& place, const StandInTexts& texts);

// What the entry and the files beside it are to hold.
struct Plan {
  OpenWithRecord record;
  FileEdits files;            // every file that holds something of ours, or may, as read
  std::string readers_brief;  // what the readers read besides our lines, when planned
};

// Plans the entry anew from what each reader answers without anything of ours, over the
// files as read_file_edits gave them, with the brief readers_brief_without_ours gave for
// them. Nothing when adding is refused (before any write): a file that cannot be read, or
// that GLib refuses, one that its owner may not write, a list whose KConfig lines KConfig
// would not read in the pins' places, a view of the data folder for GIO that cannot be
// made, no answer from GIO.
std::optional<Plan> plan_entry(const OpenWithPlace& place, FileEdits edits, std::string readers_brief);

}  // namespace corvale
