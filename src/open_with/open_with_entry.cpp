#include "open_with/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <variant>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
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
// The brief

// The brief as it is kept: the readers' and the entry's, on one line.
std::string entry_brief(const std::string& readers_brief, std::string_view entry_text) {
  return readers_brief + " " + text_fingerprint(entry_text);
}

std::optional<std::string> kept_brief(const OpenWithPlace& place) {
  if (!place.brief_file) return std::nullopt;
  FileRead read = read_settings_file(*place.brief_file, 256);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr || !text->ends_with('\n')) return std::nullopt;
  text->pop_back();
  return std::move(*text);
}

// Keeps the brief (or forgets it), writing only what differs. Where it cannot be kept, a
// later launch plans once more.
void keep_brief(const OpenWithPlace& place, const std::optional<std::string>& brief) {
  if (!place.brief_file || kept_brief(place) == brief) return;
  if (!brief) {
    (void)::unlink(place.brief_file->c_str());
    return;
  }
  (void)atomic_write(*place.brief_file, kOpenWithBriefTempPrefix, *brief + "\n");
}

// ---------------------------------------------------------------------------------------
// Writing

// What writing a plan did.
enum class Written {
  nothing,
  written,
  // Another program wrote a file of the plan since it was read: to be planned again. What
  // was written of the plan is taken back where that came between its writes (its record
  // kept where the entry stays on), and left where it came after them.
  changed_meanwhile,
  failed,
};

Written written_of(KeyFileWrite write) {
  switch (write) {
    case KeyFileWrite::written: return Written::written;
    case KeyFileWrite::changed_meanwhile: return Written::changed_meanwhile;
    case KeyFileWrite::failed: break;
  }
  return Written::failed;
}

Written write_edit(const OpenWithPlace& place, const FileEdit& edit) {
  if (!edit.changes()) return Written::written;
  return written_of(
      write_key_file(in_folder(place, edit.name), temp_prefix_of(edit.name), edit.before, edit.after, edit.made));
}

// Whether each file of the plan reads as it was read for the plan, or as the plan leaves
// it: another program may have written it meanwhile, and the plan, made from what it
// read, no longer holds.
enum class FilesAs { read, written };
bool files_as(const OpenWithPlace& place, const Plan& plan, FilesAs as) {
  return std::all_of(plan.files.begin(), plan.files.end(), [&](const auto& file) {
    const FileEdit& edit = file.second;
    const KeyFileOnDisk left{edit.gone_after() ? std::string() : edit.after, !edit.gone_after()};
    return reads_as(in_folder(place, file.first), as == FilesAs::read ? edit.before : left);
  });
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
// of the change goes first, naming what was ours before as well (`now`); cut short, the
// change is taken back, the entry with it, which the next launch puts back where
// `stays_on` says it was on. Where another program wrote one of the files since they were
// read for the plan, before or while the change writes them, nothing is written over it:
// what was written of the change is taken back, or (all written) left, to be planned again.
Written write_plan(const OpenWithPlace& place, const std::string& program, const std::optional<OpenWithRecord>& now,
                   const Plan& plan, bool stays_on) {
  auto text = open_with_entry_text(program, plan.record);
  if (!text || text->size() > kWrittenMaxBytes) return Written::failed;
  if (!files_as(place, plan, FilesAs::read)) return Written::changed_meanwhile;
  auto entry = read_key_file(entry_path(place), kWrittenMaxBytes);
  const bool entry_changes = !entry || !entry->exists || entry->text != *text;
  const bool files_change =
      std::any_of(plan.files.begin(), plan.files.end(), [](const auto& file) { return file.second.changes(); });
  if (!entry_changes && !files_change) return Written::nothing;

  ChangeRecord change{both_records(now.value_or(OpenWithRecord{}), plan.record), {}, stays_on};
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
  const bool written = write(false) &&
                       (!entry_changes || atomic_write(entry_path(place), kEntryTempPrefix, *text).ok()) &&
                       reads_back(place, program, plan.record) && write(true) && clear_change_record(place);
  if (written) return files_as(place, plan, FilesAs::written) ? Written::written : Written::changed_meanwhile;
  (void)take_back(place, change);
  return outcome == Written::changed_meanwhile ? Written::changed_meanwhile : Written::failed;
}

// A record of pins where they are written now: GIO's pins as added associations, and no
// desktop's own list pinned.
bool written_as_now(const OpenWithRecord& record) {
  return record.gio.group == kAddedAssociations && record.desktops.empty();
}

// A plan and its writing are made again this many times in all where other programs keep
// writing the files beside the entry meanwhile.
constexpr int kPlanTries = 4;

// Whether the app is ending: a follow-up then writes nothing.
bool app_ending(const OpenWithPlace& place) {
  return place.lock_wait.sleep && !place.lock_wait.sleep(std::chrono::milliseconds(0));
}

// The entry's brief once written: the readers' as planned, the entry as it now reads.
std::string brief_after(const OpenWithPlace& place, const Plan& plan) {
  std::string brief = entry_brief(plan.readers_brief, existing_entry(entry_path(place)).text);
  keep_brief(place, brief);
  return brief;
}

// Turns the entry on, or plans it anew over an entry of ours, writing only what changes.
// An entry whose record says otherwise goes with what it wrote first, and everything is
// planned as new. Where another program writes a file meanwhile, it plans again. `brief`
// gets the entry's brief, once on.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program, bool stays_on, std::string* brief) {
  for (int tried = 0; tried < kPlanTries; ++tried) {
    FoundEntry found = existing_entry(entry_path(place));
    if (found.kind == Existing::foreign) return fail(std::string(kOpenWithConflict));
    std::optional<OpenWithRecord> now;
    if (found.kind == Existing::ours) now = read_record(found.keys);
    if (now && !written_as_now(*now)) {
      if (!take_down(place, *now)) return fail(std::string(kOpenWithAddFailed));
      now.reset();
    }
    auto edits = read_file_edits(place, now);
    if (!edits) return fail(std::string(kOpenWithAddFailed));
    const StandInTexts texts = texts_without_ours(*edits);
    auto plan = plan_entry(place, std::move(*edits), texts, readers_brief_without_ours(place, texts));
    if (!plan) return fail(std::string(kOpenWithAddFailed));
    switch (write_plan(place, program, now, *plan, stays_on)) {
      case Written::nothing:
      case Written::written: {
        std::string kept = brief_after(place, *plan);
        if (brief != nullptr) *brief = std::move(kept);
        return true;
      }
      case Written::changed_meanwhile: continue;
      case Written::failed: return fail(std::string(kOpenWithSaveFailed));
    }
  }
  return fail(std::string(kOpenWithSaveFailed));
}

Result<bool> remove_entry(const OpenWithPlace& place) {
  keep_brief(place, std::nullopt);
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind != Existing::ours) return false;
  if (!take_down(place, read_record(found.keys))) return fail(std::string(kOpenWithRemoveFailed));
  return false;
}

// Whether the entry in place is ours and starts this program.
bool starts_this_program(const FoundEntry& entry, const std::string& program) {
  auto exec = open_with_exec(program);
  return entry.kind == Existing::ours && exec && value_of_key(entry.keys, "Exec") == *exec;
}

// Turns the entry on again after a follow-up, or an earlier turning on again, was cut
// short: its record stays until this one writes its own, so a cut here too is turned on
// again at the next launch.
FollowUp turn_on_again(const OpenWithPlace& place, const std::string& program) {
  std::string brief;
  if (!add_entry(place, program, true, &brief).ok()) return {Followed::failed, std::nullopt};
  return {Followed::rewritten, brief};
}

// What one try of a follow-up did; `again` where another program wrote a file beside the
// entry meanwhile, and it is to be planned once more.
struct FollowTry {
  FollowUp followed;
  bool again = false;
};

// Follows what changed since the entry was planned (see follow_open_with_entry).
FollowTry follow_entry(const OpenWithPlace& place, const std::string& program,
                       const std::optional<std::string>& last_brief) {
  FoundEntry found = existing_entry(entry_path(place));
  if (!starts_this_program(found, program)) return {{Followed::off, std::nullopt}};
  const OpenWithRecord now = read_record(found.keys);
  if (!written_as_now(now)) return {turn_on_again(place, program)};
  auto edits = read_file_edits(place, now);
  if (!edits) return {{Followed::failed, std::nullopt}};
  const StandInTexts texts = texts_without_ours(*edits);
  std::string readers = readers_brief_without_ours(place, texts);
  const std::string brief_now = entry_brief(readers, found.text);
  if (brief_now == (last_brief ? last_brief : kept_brief(place))) {
    keep_brief(place, brief_now);
    return {{Followed::not_planned, brief_now}};
  }
  auto plan = plan_entry(place, std::move(*edits), texts, std::move(readers));
  if (!plan || app_ending(place)) return {{Followed::failed, std::nullopt}};
  switch (write_plan(place, program, now, *plan, true)) {
    case Written::nothing: return {{Followed::unchanged, brief_after(place, *plan)}};
    case Written::written: return {{Followed::rewritten, brief_after(place, *plan)}};
    case Written::changed_meanwhile: return {{Followed::failed, std::nullopt}, true};
    case Written::failed: break;
  }
  return {{Followed::failed, std::nullopt}};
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

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled, std::string* brief) {
  if (place.packaged) return fail(std::string(kOpenWithPackaged));
  if (!place.program || !is_usable_program(*place.program)) return fail(std::string(kOpenWithNoProgram));
  const std::string refused(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed);
  if (!place.applications) return fail(refused);
  if (enabled) {
    std::error_code error;
    fs::create_directories(*place.applications, error);
    if (error) return fail(refused);
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return fail(refused);
  switch (undo_cut_change(place)) {
    case CutChange::not_taken_back: return fail(refused);
    // The user's own change decides now what is left.
    case CutChange::taken_back_was_on:
      if (!clear_change_record(place)) return fail(refused);
      break;
    case CutChange::none:
    case CutChange::taken_back: break;
  }
  return enabled ? add_entry(place, *place.program, false, brief) : remove_entry(place);
}

FollowUp follow_open_with_entry(const OpenWithPlace& place, const std::optional<std::string>& last_brief) {
  // A package never changes the folder (the package system keeps its entries).
  if (place.packaged || !place.applications || !place.program || !is_usable_program(*place.program)) {
    return {Followed::off, std::nullopt};
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return {Followed::failed, std::nullopt};
  for (int tried = 0; tried < kPlanTries; ++tried) {
    FollowTry followed;
    switch (undo_cut_change(place)) {
      case CutChange::not_taken_back: return {Followed::failed, std::nullopt};
      case CutChange::taken_back_was_on: followed.followed = turn_on_again(place, *place.program); break;
      case CutChange::none:
      case CutChange::taken_back: followed = follow_entry(place, *place.program, last_brief); break;
    }
    if (!followed.again) return followed.followed;
  }
  return {Followed::failed, std::nullopt};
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
