#include "open_with/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "open_with/entry_files.h"
#include "open_with/entry_plan.h"
#include "open_with/key_file.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kMimeTypes = {
    "image/png", "image/jpeg", "image/webp",  "image/gif",  "image/bmp",  "image/avif",
    "application/pdf", "audio/mpeg", "audio/x-wav", "audio/mp4", "audio/ogg", "video/ogg",
    "audio/flac", "video/mp4", "video/webm", "video/quicktime"};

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
  for (std::string_view type : kMimeTypes) list.append(type).push_back(';');
  return list;
}

// ---------------------------------------------------------------------------------------
// Writing

bool write_edit(const OpenWithPlace& place, const FileEdit& edit) {
  if (!edit.changes()) return true;
  return write_key_file(in_folder(place, edit.name), temp_prefix_of(edit.name), edit.before, edit.after, edit.made);
}

// Whether the entry at its place reads back as ours, with this record, and the desktop
// would start it.
bool reads_back(const OpenWithPlace& place, const std::string& program, const OpenWithRecord& record) {
  FoundEntry entry = existing_entry(entry_path(place));
  return entry.kind == Existing::ours && read_record(entry.keys) == record &&
         (!place.launches || place.launches(entry_path(place), program));
}

// The entry's text without the line of the state it was planned in.
std::string without_planned_state(std::string_view text) {
  KeyFile entry(text);
  for (std::size_t i = entry.size(); i-- > 0;) {
    auto item = key_value(entry.line(i));
    if (item && item->key == kOpenWithPlannedStateKey) entry.erase(i);
  }
  return entry.text();
}

// What writing a plan did.
enum class Written { nothing, written, failed };

// Writes what the plan changes, and only that: the pins before the entry that would
// outrank them exists, and the entry's listing in the folder's MIME cache, which makes it
// count, only once it reads back as ours and as one that the desktop starts. The record
// of the change goes first, naming what was ours before as well (`now`); cut short, the
// change is taken back, the entry with it, which the next launch puts back where
// `stays_on` says it was on.
Written write_plan(const OpenWithPlace& place, const std::string& program, const std::optional<OpenWithRecord>& now,
                   const Plan& plan, bool stays_on) {
  auto text = open_with_entry_text(program, plan.record, plan.state);
  if (!text || text->size() > kWrittenMaxBytes) return Written::failed;
  // The state it was planned in alone is no change: the entry keeps the one it has.
  auto entry = read_key_file(entry_path(place), kWrittenMaxBytes);
  const bool entry_changes =
      !entry || !entry->exists || without_planned_state(entry->text) != without_planned_state(*text);
  const bool files_change =
      std::any_of(plan.files.begin(), plan.files.end(), [](const auto& file) { return file.second.changes(); });
  if (!entry_changes && !files_change) return Written::nothing;

  ChangeRecord change{both_records(now.value_or(OpenWithRecord{}), plan.record), {}, stays_on};
  for (const auto& [name, file] : plan.files) {
    change.without_ours.emplace(name, file_state(file.without_ours.state_text()));
  }
  if (!write_change_record(place, change)) return Written::failed;
  auto write = [&](bool cache) {
    return std::all_of(plan.files.begin(), plan.files.end(), [&](const auto& file) {
      return (file.first == kMimeCacheName) != cache || write_edit(place, file.second);
    });
  };
  const bool written = write(false) &&
                       (!entry_changes || atomic_write(entry_path(place), kEntryTempPrefix, *text).ok()) &&
                       reads_back(place, program, plan.record) && write(true) && clear_change_record(place);
  if (!written) {
    (void)take_back(place, change);
    return Written::failed;
  }
  return Written::written;
}

// A record of pins where they are written now: GIO's pins as added associations, and no
// desktop's own list pinned.
bool written_as_now(const OpenWithRecord& record) {
  return record.gio.group == kAddedAssociations && record.desktops.empty();
}

// Turns the entry on, or plans it anew over an entry of ours, writing only what changes.
// An entry whose record says otherwise goes with what it wrote first, and everything is
// planned as new. `state` gets what the readers read besides our lines, once on.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program, std::string* state) {
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind == Existing::foreign) return fail(std::string(kOpenWithConflict));
  std::optional<OpenWithRecord> now;
  if (found.kind == Existing::ours) now = read_record(found.keys);
  if (now && !written_as_now(*now)) {
    if (!take_down(place, *now)) return fail(std::string(kOpenWithAddFailed));
    now.reset();
  }
  auto found_files = files_found(place, now);
  if (!found_files) return fail(std::string(kOpenWithAddFailed));
  std::string planned_in = state_without_ours(place, *found_files);
  auto plan = plan_entry(place, std::move(*found_files), std::move(planned_in));
  if (!plan) return fail(std::string(kOpenWithAddFailed));
  if (write_plan(place, program, now, *plan, false) == Written::failed) return fail(std::string(kOpenWithSaveFailed));
  if (state != nullptr) *state = plan->state;
  return true;
}

Result<bool> remove_entry(const OpenWithPlace& place) {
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

// Follows what changed since the entry was planned (see follow_open_with_entry).
FollowUp follow_entry(const OpenWithPlace& place, const std::string& program, const std::optional<std::string>& known) {
  FoundEntry found = existing_entry(entry_path(place));
  if (!starts_this_program(found, program)) return {Followed::off, std::nullopt};
  const OpenWithRecord now = read_record(found.keys);
  if (!written_as_now(now)) {
    std::string state;
    if (!add_entry(place, program, &state).ok()) return {Followed::failed, std::nullopt};
    return {Followed::rewritten, state};
  }
  auto files = files_found(place, now);
  if (!files) return {Followed::failed, std::nullopt};
  // Known to this process, else as the entry keeps it from when it was last written.
  const std::optional<std::string> planned = known ? known : value_of_key(found.keys, kOpenWithPlannedStateKey);
  std::string state = state_without_ours(place, *files);
  if (planned && state == *planned) return {Followed::unchanged, state};
  auto plan = plan_entry(place, std::move(*files), std::move(state));
  if (!plan) return {Followed::failed, std::nullopt};
  // The app ending meanwhile writes nothing.
  if (place.lock_wait.sleep && !place.lock_wait.sleep(std::chrono::milliseconds(0))) {
    return {Followed::failed, std::nullopt};
  }
  switch (write_plan(place, program, now, *plan, true)) {
    case Written::nothing: return {Followed::unchanged, plan->state};
    case Written::written: return {Followed::rewritten, plan->state};
    case Written::failed: break;
  }
  return {Followed::failed, std::nullopt};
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
      // A file system without locks keeps nobody out, as before there were any.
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

std::span<const std::string_view> open_with_types() { return kMimeTypes; }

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

std::optional<std::string> open_with_entry_text(std::string_view program, const OpenWithRecord& record,
                                                std::string_view planned_state) {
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
  if (!planned_state.empty()) text.append(kOpenWithPlannedStateKey).append("=").append(planned_state).append("\n");
  return text;
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
  return read_key_file_group(text, "Desktop Entry");
}

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled, std::string* state) {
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
  if (one_at_a_time.busy() || undo_cut_change(place) == CutChange::not_taken_back) return fail(refused);
  return enabled ? add_entry(place, *place.program, state) : remove_entry(place);
}

FollowUp follow_open_with_entry(const OpenWithPlace& place, const std::optional<std::string>& known) {
  // A package never changes the folder (the package system keeps its entries).
  if (place.packaged || !place.applications || !place.program || !is_usable_program(*place.program)) {
    return {Followed::off, std::nullopt};
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return {Followed::failed, std::nullopt};
  switch (undo_cut_change(place)) {
    case CutChange::not_taken_back: return {Followed::failed, std::nullopt};
    case CutChange::taken_back_was_on: {
      std::string state;
      if (!add_entry(place, *place.program, &state).ok()) return {Followed::failed, std::nullopt};
      return {Followed::rewritten, state};
    }
    case CutChange::none:
    case CutChange::taken_back: break;
  }
  return follow_entry(place, *place.program, known);
}

bool explorer_integration_registered(const OpenWithPlace& place) {
  if (place.packaged) return true;
  if (!place.program || !place.applications) return false;
  FoundEntry entry = existing_entry(entry_path(place));
  if (!starts_this_program(entry, *place.program)) return false;
  auto types = string_list(value_of_key(entry.keys, "MimeType").value_or(""));
  if (!types) return false;
  for (std::string_view type : kMimeTypes) {
    if (std::find(types->begin(), types->end(), type) == types->end()) return false;
  }
  return !place.launches || place.launches(entry_path(place), *place.program);
}

}  // namespace corvale
