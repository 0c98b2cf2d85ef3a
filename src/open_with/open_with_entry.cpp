#include "open_with/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>
#include <variant>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "open_with/entry_brief.h"
#include "open_with/entry_files.h"
#include "open_with/entry_plan.h"
#include "open_with/fingerprint.h"
#include "open_with/key_file.h"
#include "open_with/take_back.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

bool is_usable_program(std::string_view program) {
  if (program.empty() || program.front() != '/' || !is_valid_utf8(program)) return false;
  for (char c : program) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"') return false;
  }
  return true;
}

std::string joined_mime_types() {
  std::string list;
  for (std::string_view type : open_with_types()) list.append(type).push_back(';');
  return list;
}

// ---------------------------------------------------------------------------------------
// Writing

// What writing a plan did. Short of `written` or `nothing`, the change record that it
// wrote first stays, naming what it wrote: the next try, change or launch begins by taking
// that back.
enum class Written {
  nothing,
  written,
  foiled,  // another program wrote a file of the plan since it was read: nothing over it
  failed,
};

Written write_edit(const OpenWithPlace& place, const FileEdit& edit) {
  if (!edit.changes()) return Written::written;
  switch (write_key_file(in_folder(place, edit.name), temp_prefix_of(edit.name), edit.before, edit.after, edit.made)) {
    case KeyFileWrite::written: return Written::written;
    case KeyFileWrite::changed_meanwhile: return Written::foiled;
    case KeyFileWrite::failed: break;
  }
  return Written::failed;
}

// Whether each file of the plan reads as it was read for the plan: another program may
// have written one meanwhile (while GIO was asked), and the plan, made from what it read,
// no longer holds. Looked at before the change record, so that such a plan writes nothing
// at all, rather than some of its files before the one that was written.
bool files_as_read(const OpenWithPlace& place, const Plan& plan) {
  return std::all_of(plan.files.begin(), plan.files.end(),
                     [&](const auto& file) { return reads_as(in_folder(place, file.first), file.second.before); });
}

// Whether the entry at its place reads back as ours, with this record, and the desktop
// would start it.
bool reads_back(const OpenWithPlace& place, const std::string& program, const OpenWithRecord& record) {
  FoundEntry entry = existing_entry(entry_path(place));
  return entry.kind == Existing::ours && read_record(entry.keys) == record &&
         (!place.launches || place.launches(entry_path(place), program));
}

// Writes what the plan changes, and only that: the pins before the entry that would
// outrank them exists, and the entry's listing in the folder's MIME cache, which makes it
// count, only once it reads back as ours and as one that the desktop starts. The record
// of the change goes first, naming what was ours before as well (`in_place`), and whether
// the entry `stays_on` when taken back. Where another program wrote one of the files since
// they were read for the plan, nothing is written over it.
Written write_plan(const OpenWithPlace& place, const std::string& program,
                   const std::optional<OpenWithRecord>& in_place, const Plan& plan, bool stays_on) {
  auto text = open_with_entry_text(program, plan.record);
  if (!text || text->size() > kWrittenMaxBytes) return Written::failed;
  if (!files_as_read(place, plan)) return Written::foiled;
  auto entry = read_key_file(entry_path(place), kWrittenMaxBytes);
  const bool entry_changes = !entry || !entry->exists || entry->text != *text;
  const bool files_change =
      std::any_of(plan.files.begin(), plan.files.end(), [](const auto& file) { return file.second.changes(); });
  if (!entry_changes && !files_change) return Written::nothing;

  ChangeRecord change{both_records(in_place.value_or(OpenWithRecord{}), plan.record), {}, stays_on};
  for (const auto& [name, file] : plan.files) {
    change.without_ours.emplace(name, file_fingerprint(file.without_ours.text_if_there()));
  }
  if (!write_change_record(place, change)) return Written::failed;
  Written outcome = Written::written;
  auto write = [&](bool cache) {
    return std::all_of(plan.files.begin(), plan.files.end(), [&](const auto& file) {
      if ((file.first == kMimeCacheName) != cache) return true;
      outcome = write_edit(place, file.second);
      return outcome == Written::written;
    });
  };
  if (write(false) && (!entry_changes || atomic_write(entry_path(place), kEntryTempPrefix, *text).ok()) &&
      reads_back(place, program, plan.record) && write(true) && clear_change_record(place)) {
    return Written::written;
  }
  return outcome == Written::foiled ? Written::foiled : Written::failed;
}

// A record of pins in the form this build writes them: GIO's pins as added associations,
// and no desktop's own list pinned.
bool pinned_in_this_form(const OpenWithRecord& record) {
  return record.gio.group == kAddedAssociations && record.desktops.empty();
}

// Whether the app is ending: a follow-up then writes nothing.
bool app_ending(const OpenWithPlace& place) {
  return place.lock_wait.sleep && !place.lock_wait.sleep(std::chrono::milliseconds(0));
}

// Whether the entry in place is ours and starts this program.
bool starts_this_program(const FoundEntry& entry, const std::string& program) {
  auto exec = open_with_exec(program);
  return entry.kind == Existing::ours && exec && value_of_key(entry.keys, "Exec") == *exec;
}

// ---------------------------------------------------------------------------------------
// Tries

// One change of the entry: the page's "on" or "off", or a follow-up of the desktop's
// changes (which turns the entry on again where a follow-up before it was cut short).
struct Change {
  const OpenWithPlace& place;
  const std::string& program;
  bool following = false;
  // A follow-up writes nothing once the app is ending; the page's change completes.
  bool stops() const { return following && app_ending(place); }
};

// How one try of a change ended: done (with what it did), foiled by another program's
// write (its change record, where it wrote one, left to be taken back), or failed.
struct Tried {
  enum class Ends { done, foiled, failed } ends = Ends::failed;
  Followed followed = Followed::failed;            // a follow-up's outcome, once done
  std::string_view refusal = kOpenWithSaveFailed;  // the page's change's sentence, once failed
};

Tried done(Followed followed) { return {Tried::Ends::done, followed}; }
Tried foiled() { return {Tried::Ends::foiled}; }
Tried failed(std::string_view refusal = kOpenWithSaveFailed) {
  return {Tried::Ends::failed, Followed::failed, refusal};
}

Tried tried_of(TakeBack taken, std::string_view refusal) {
  switch (taken) {
    case TakeBack::done: return done(Followed::off);
    case TakeBack::foiled: return foiled();
    case TakeBack::failed: break;
  }
  return failed(refusal);
}

// Writes the plan and keeps the entry's brief once it is written.
Tried written(const Change& change, const std::optional<OpenWithRecord>& in_place, const Plan& plan,
              Followed planned) {
  if (change.stops()) return failed();
  const Written outcome = write_plan(change.place, change.program, in_place, plan, change.following);
  switch (outcome) {
    case Written::nothing:
    case Written::written:
      store_brief(change.place, compose_brief(plan.readers_brief, plan.files, plan.record, FilesAs::planned,
                                              existing_entry(entry_path(change.place)).text));
      return done(outcome == Written::nothing ? Followed::unchanged : planned);
    case Written::foiled: return foiled();
    case Written::failed: break;
  }
  return failed();
}

// Turns the entry on, or plans it anew over an entry of ours, writing only what changes.
// An entry whose record is of another form goes with what it wrote first, and everything
// is planned as new.
Tried turn_on(const Change& change) {
  FoundEntry found = existing_entry(entry_path(change.place));
  if (found.kind == Existing::foreign) return failed(kOpenWithConflict);
  std::optional<OpenWithRecord> in_place;
  if (found.kind == Existing::ours) in_place = read_record(found.keys);
  if (in_place && !pinned_in_this_form(*in_place)) {
    if (change.stops()) return failed();
    const Tried taken = tried_of(take_down(change.place, *in_place), kOpenWithAddFailed);
    if (taken.ends != Tried::Ends::done) return taken;
    in_place.reset();
  }
  auto edits = read_file_edits(change.place, in_place);
  if (!edits) return failed(kOpenWithAddFailed);
  std::string readers = readers_brief_without_ours(change.place, texts_without_ours(*edits));
  auto plan = plan_entry(change.place, std::move(*edits), std::move(readers));
  if (!plan) return failed(kOpenWithAddFailed);
  return written(change, in_place, *plan, Followed::rewritten);
}

Tried turn_off(const Change& change) {
  store_brief(change.place, std::nullopt);
  FoundEntry found = existing_entry(entry_path(change.place));
  if (found.kind != Existing::ours) return done(Followed::off);
  return tried_of(take_down(change.place, read_record(found.keys)), kOpenWithRemoveFailed);
}

// Follows what changed since the entry was planned (see follow_open_with_entry).
Tried follow(const Change& change) {
  FoundEntry found = existing_entry(entry_path(change.place));
  if (!starts_this_program(found, change.program)) return done(Followed::off);
  const OpenWithRecord in_place = read_record(found.keys);
  if (!pinned_in_this_form(in_place)) return turn_on(change);
  auto edits = read_file_edits(change.place, in_place);
  if (!edits) return failed();
  std::string readers = readers_brief_without_ours(change.place, texts_without_ours(*edits));
  if (compose_brief(readers, *edits, in_place, FilesAs::found, found.text) == kept_brief_file(change.place)) {
    return done(Followed::not_planned);
  }
  auto plan = plan_entry(change.place, std::move(*edits), std::move(readers));
  if (!plan) return failed();
  return written(change, in_place, *plan, Followed::rewritten);
}

// Where plans keep being foiled by other programs' writes, the page's change is tried
// this many times in all; a follow-up gives way at once (that write's own notice brings
// the next one).
constexpr int kChangeTries = 4;

// Runs a change in tries. Each try begins by taking back what a change cut short, or a
// try foiled before it, wrote (its change record names it); a take-back that does not
// finish ends the change, its record kept for the next. A change record of a follow-up
// found at the page's change is the user's to decide: it goes once taken back. A change
// that gives up (`gave_up` says so), or fails, takes back what its last try wrote.
Tried in_tries(const Change& change, const std::function<Tried(const Change&)>& attempt, std::string_view refusal,
               std::string_view gave_up) {
  const int tries = change.following ? 1 : kChangeTries;
  Tried tried = foiled();
  for (int at = 0; at < tries && tried.ends == Tried::Ends::foiled; ++at) {
    if (change.stops()) return failed();
    bool turn_on_again = false;
    switch (undo_cut_change(change.place)) {
      case CutChange::foiled: continue;
      case CutChange::not_taken_back: return failed(refusal);
      case CutChange::taken_back_was_on:
        turn_on_again = change.following;
        if (!turn_on_again && !clear_change_record(change.place)) return failed(refusal);
        break;
      case CutChange::none:
      case CutChange::taken_back: break;
    }
    tried = turn_on_again ? turn_on(change) : attempt(change);
  }
  if (tried.ends == Tried::Ends::done || (change.following && tried.ends == Tried::Ends::foiled)) return tried;
  if (!change.stops()) (void)undo_cut_change(change.place);
  return tried.ends == Tried::Ends::foiled ? failed(gave_up) : tried;
}

// ---------------------------------------------------------------------------------------
// The folder's lock and the place

// Other processes of ours change the entry one at a time with this one by a lock on the
// folder (let go when the descriptor closes). A process that keeps it (one that hangs) is
// waited for only as long as `wait` says, and no longer once its pause says stop.
class FolderLock {
 public:
  FolderLock(const fs::path& folder, const FolderLockWait& wait)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // No folder: nothing to change there, nor anyone to keep out.
    if (folder_.get() < 0) return;
    for (int tried = 1;; ++tried) {
      if (::flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      // A file system without locks keeps nobody out: the change goes ahead alone.
      if (errno != EWOULDBLOCK) return;
      if (tried >= wait.tries) break;
      if (wait.sleep) {
        if (!wait.sleep(wait.pause)) break;
      } else {
        std::this_thread::sleep_for(wait.pause);
      }
    }
    busy_ = true;
  }
  // Another process kept the lock beyond the wait.
  bool busy() const { return busy_; }

 private:
  UniqueFd folder_;
  bool busy_ = false;
};

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The Exec key is a string value: its own backslashes are escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

std::optional<std::string> open_with_exec(std::string_view program) {
  if (!is_usable_program(program)) return std::nullopt;
  return quote_exec_argument(program) + " --open-file %f";
}

std::optional<std::string> open_with_entry_text(std::string_view program, const OpenWithRecord& record) {
  auto exec = open_with_exec(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(kOpenWithMenuText) + "\n";
  text += "Icon=" + std::string(kOpenWithIcon) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "MimeType=" + joined_mime_types() + "\n";
  text += "NoDisplay=true\n";
  // KService ranks it below every application of its default preference (1), so that it
  // never comes first among those that KDE ranks alike.
  text += "InitialPreference=0\n";
  text += "Terminal=false\n";
  text += std::string(kOpenWithOwnerKey) + "=" + std::string(kOpenWithOwnerMarker) + "\n";
  text += record_lines(record);
  return text;
}

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled) {
  if (place.packaged) return fail(std::string(kOpenWithPackaged));
  if (!place.program || !is_usable_program(*place.program)) return fail(std::string(kOpenWithNoProgram));
  const std::string_view refused = enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed;
  if (!place.applications) return fail(std::string(refused));
  if (enabled) {
    std::error_code error;
    fs::create_directories(*place.applications, error);
    if (error) return fail(std::string(refused));
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return fail(std::string(refused));
  const Change change{place, *place.program};
  const Tried tried = enabled ? in_tries(change, turn_on, refused, kOpenWithSaveFailed)
                              : in_tries(change, turn_off, refused, kOpenWithRemoveFailed);
  if (tried.ends != Tried::Ends::done) return fail(std::string(tried.refusal));
  return enabled;
}

Followed follow_open_with_entry(const OpenWithPlace& place) {
  // A package never changes the folder (the package system keeps its entries).
  if (place.packaged || !place.applications || !place.program || !is_usable_program(*place.program)) {
    return Followed::off;
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return Followed::failed;
  const Tried tried = in_tries({place, *place.program, true}, follow, kOpenWithSaveFailed, kOpenWithSaveFailed);
  return tried.ends == Tried::Ends::foiled ? Followed::foiled : tried.followed;
}

bool explorer_integration_registered(const OpenWithPlace& place) {
  if (place.packaged) return true;
  if (!place.program || !place.applications) return false;
  FoundEntry entry = existing_entry(entry_path(place));
  if (!starts_this_program(entry, *place.program)) return false;
  auto types = string_list(value_of_key(entry.keys, "MimeType").value_or(""));
  if (!types) return false;
  for (std::string_view type : open_with_types()) {
    if (std::find(types->begin(), types->end(), type) == types->end()) return false;
  }
  return !place.launches || place.launches(entry_path(place), *place.program);
}

}  // namespace corvale
