// The record of what the "Open with" entry wrote beside itself, so that turning it off
// takes out exactly that: the pins in each key file, and whether adding them made that
// file's group or the file itself; whether listing the entry made the MIME cache's group
// or the cache. The entry carries its record in its X-Corvale-* keys. A change writes the
// record of what it is about to change in a file of its own beside the entry first (with
// each file's fingerprint without our lines, so that what was not yet written is not
// taken out again), and takes that file away once done: a change cut short (the process
// killed), or foiled by another program's write, is taken back from it by the next try,
// change or launch.
//
// Every value of the record is read and written here, those of its older forms too.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/default_pins.h"
#include "open_with/key_file.h"
#include "open_with/pins.h"

namespace corvale {

// The change's own record beside the entry, and its group.
inline constexpr std::string_view kChangeRecordName = ".app.corvale.studio.open-with.change";
inline constexpr std::string_view kChangeRecordGroup = "Open With Change";

struct OpenWithRecord {
  PinnedFile gio = gio_pinned_file();
  std::vector<PinnedFile> xdg_mime;  // without a prefix first, then by prefix
  std::vector<PinnedFile> desktops;  // pins in the user's lists of desktops (read, never written)
  Made cache_made = Made::lines;
  // The same pins and files, in whatever order the files are listed.
  bool operator==(const OpenWithRecord& other) const;
};

// The record's lines, "X-Corvale-...=value", as the entry and the change record hold them.
std::string record_lines(const OpenWithRecord& record);
// The record in the keys of an entry or a change record (of any build of ours).
OpenWithRecord read_record(const std::map<std::string, std::string>& keys);

// The record of pins, one value ("type=app;..." with any ';' inside an item written "\;"),
// and back; items that do not read as one are left out.
std::string pins_record(std::span<const Pin> pins);
std::vector<Pin> read_pins_record(std::string_view record);

// The pins of both records, each once: what a change that goes from one to the other may
// have to take out again.
OpenWithRecord both_records(const OpenWithRecord& from, const OpenWithRecord& to);

// What a change writes beside the entry before it begins.
struct ChangeRecord {
  OpenWithRecord record;
  // Each file the change edits, by name: its fingerprint without our lines
  // (file_fingerprint). A file found so holds nothing of ours.
  std::map<std::string, std::string> without_ours;
  // The entry was on before the change, which only followed the desktop, or turned it on
  // again after such a change was taken back: taken back, it is turned on again.
  bool stays_on = false;
};

std::string change_record_text(const ChangeRecord& change);
// Nothing when the text is not a change record; one without file states reads with none.
std::optional<ChangeRecord> read_change_record(std::string_view text);

}  // namespace corvale
