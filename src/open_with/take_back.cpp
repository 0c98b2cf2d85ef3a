/*
 * Undoes what an "Open with" change wrote: it removes the entry when it is ours, strips our part
 * out of each file a change record names, and then clears that record. take_down first notes, for
 * each file, a fingerprint of how it would read without our part, writes those into a change
 * record, and then hands the record to take_back. undo_cut_change runs take_back on a record found
 * beside the entry. The parts' results combine as failed over foiled over done, and the record is
 * cleared only when all are done and the change does not stay on.
 */
#include "open_with/take_back.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "base/atomic_file.h"
#include "open_with/entry_files.h"
#include "open_with/fingerprint.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

fs::path change_record_path(const OpenWithPlace& place) { return in_folder(place, kChangeRecordName); }

// Another program's write during ours makes the take-back foiled, so the file is read again later;
// a plain failure, or any value the switch does not name, counts as failed.
TakeBack taken_back_of(KeyFileWrite write) {
  switch (write) {
    case KeyFileWrite::written: return TakeBack::done;
    case KeyFileWrite::changed_meanwhile: return TakeBack::foiled;
    case KeyFileWrite::failed: break;
  }
  return TakeBack::failed;
}

// Of two parts of a take-back, what the whole did: failed over foiled over done.
TakeBack worse(TakeBack a, TakeBack b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

// Takes our part out of one file (done also where it was never in). A file found as it
// is without ours (`untouched`) holds nothing of ours: a line of the user's that says
// what ours would is not taken in its place.
TakeBack release(const OpenWithPlace& place, const OurPart& part, const std::string* untouched) {
  const fs::path path = in_folder(place, part.name);
  auto file = read_key_file(path, kWrittenMaxBytes);
  if (!file) return TakeBack::failed;
  // An absent file holds nothing of ours, so there is nothing to take out.
  if (!file->exists) return TakeBack::done;
  // The file already reads as the recorded fingerprint of it without ours, so it is left as it is,
  // even when a line of the user's matches ours.
  if (untouched != nullptr && file_fingerprint(file->text_if_there()) == *untouched) return TakeBack::done;
  // The file is passed as it was read, so a change made by another program since then comes back
  // as changed_meanwhile rather than being overwritten.
  return taken_back_of(write_key_file(path, temp_prefix_of(part.name), *file, part.without(file->text), part.made));
}

}  // namespace

// Records over kWrittenMaxBytes are refused, because undo_cut_change reads the record back with
// that same cap and could not read a larger one.
bool write_change_record(const OpenWithPlace& place, const ChangeRecord& change) {
  const std::string text = change_record_text(change);
  return text.size() <= kWrittenMaxBytes &&
         replace_file(change_record_path(place), kChangeTempPrefix, text) == WriteOutcome::written;
}

bool clear_change_record(const OpenWithPlace& place) {
  // A record that is already gone counts as cleared.
  if (::unlink(change_record_path(place).c_str()) != 0 && errno != ENOENT) return false;
  sync_folder(*place.applications);
  return true;
}

TakeBack take_back(const OpenWithPlace& place, const ChangeRecord& change) {
  FoundEntry entry = existing_entry(entry_path(place));
  TakeBack taken = TakeBack::done;
  if (entry.kind == Existing::ours) {
    if (::unlink(entry_path(place).c_str()) != 0 && errno != ENOENT) taken = TakeBack::failed;
    // A record without file states has no fingerprints, so the parts named in the entry's own
    // record are released unconditionally.
    if (change.without_ours.empty()) {
      for (const OurPart& part : parts_of(read_record(entry.keys))) taken = worse(taken, release(place, part, nullptr));
    }
  }
  for (const OurPart& part : parts_of(change.record)) {
    auto fingerprint = change.without_ours.find(part.name);
    // A part with a recorded fingerprint is skipped when its file already matches that
    // fingerprint; a part without one is always taken out.
    taken = worse(taken, release(place, part, fingerprint == change.without_ours.end() ? nullptr : &fingerprint->second));
  }
  if (taken != TakeBack::done) return taken;
  return change.stays_on || clear_change_record(place) ? TakeBack::done : TakeBack::failed;
}

TakeBack take_down(const OpenWithPlace& place, const OpenWithRecord& record) {
  ChangeRecord change{record, {}};
  for (const OurPart& part : parts_of(record)) {
    auto file = read_key_file(in_folder(place, part.name), kWrittenMaxBytes);
    if (!file) continue;  // not read: taken out by the rule, or not at all
    std::optional<std::string> without;
    if (file->exists) {
      without = part.without(file->text);
      // A file we made that would be empty without our part counts as absent, so its fingerprint
      // is that of no file.
      if (part.made == Made::file && without->empty()) without.reset();
    }
    change.without_ours.emplace(part.name, file_fingerprint(without));
  }
  // The record goes to disk before anything is removed, so a process cut short leaves it for
  // undo_cut_change to finish.
  if (!write_change_record(place, change)) return TakeBack::failed;
  return take_back(place, change);
}

CutChange undo_cut_change(const OpenWithPlace& place) {
  (void)remove_stale_temporaries(*place.applications, kOurTemporaryPrefixes);
  struct stat info {};
  if (::lstat(change_record_path(place).c_str(), &info) != 0) {
    // A missing record (or a missing folder in its path) means nothing was cut short; any other
    // stat error leaves the record to a later attempt.
    return errno == ENOENT || errno == ENOTDIR ? CutChange::none : CutChange::not_taken_back;
  }
  FileRead read = read_settings_file(change_record_path(place), kWrittenMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return CutChange::not_taken_back;
  // An unparsable record becomes an empty one, which still takes out the entry when it is ours,
  // together with the parts its own record names.
  const ChangeRecord change = read_change_record(*text).value_or(ChangeRecord{});
  switch (take_back(place, change)) {
    case TakeBack::done: return change.stays_on ? CutChange::taken_back_was_on : CutChange::taken_back;
    case TakeBack::foiled: return CutChange::foiled;
    case TakeBack::failed: break;
  }
  return CutChange::not_taken_back;
}

}  // namespace corvale
