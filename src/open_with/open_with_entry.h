// The file manager's "Open with Corvale" entry: one per-user desktop entry in
// $XDG_DATA_HOME/applications that lists the accepted file types and starts the program
// with --open-file and the chosen file. The application changes or removes only an entry
// that bears its owner marker, never one of the same name made by someone else. The
// entry is listed in the folder's MIME cache (mime_cache.h), and each type's default
// application stays as each reader answers it (default_pins.h); what was written beside
// the entry is recorded in it (open_with_record.h) and taken out again when it goes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "open_with/entry_identity.h"
#include "open_with/open_with_record.h"
#include "open_with/open_with_place.h"

namespace corvale {

inline constexpr std::string_view kOpenWithMenuText = "Open with Corvale";
inline constexpr std::string_view kOpenWithIcon = "app.corvale.studio";

inline constexpr std::string_view kOpenWithPackaged =
    "The system manages Open with for the app from your app store. Choose Corvale from a supported "
    "file\u2019s Open with menu.";
inline constexpr std::string_view kOpenWithNoProgram = "Could not locate Corvale.";
inline constexpr std::string_view kOpenWithConflict =
    "An existing file manager action uses this name. Nothing was replaced.";
inline constexpr std::string_view kOpenWithAddFailed = "The system could not add the file manager action.";
inline constexpr std::string_view kOpenWithSaveFailed = "The system could not save the file manager action.";
inline constexpr std::string_view kOpenWithRemoveFailed =
    "The system could not remove the file manager action. Please try again.";

// One argument of an Exec line, quoted as desktop entries require it (inside
// double quotes: backslash before " ` $ and \; % doubled), ready to be written as a
// string value (its backslashes escaped once more).
std::string quote_exec_argument(std::string_view argument);

// The entry's Exec value as written to the file; nothing when the program path cannot be
// used in one (not UTF-8, a double quote, a control character).
std::optional<std::string> open_with_exec(std::string_view program);

// The whole entry for this program, with its record of what was written beside it;
// nothing as for open_with_exec.
std::optional<std::string> open_with_entry_text(std::string_view program, const OpenWithRecord& record = {});

// Adds (true) or removes (false) the entry and answers the new state, or a sentence.
// Adding keeps each type's default application in place, lists the entry in the folder's
// MIME cache and answers true only for an entry that reads back as ours and that the
// desktop will start; adding over an entry of ours plans it anew and writes only what that
// changes (an entry whose record names pins in [Default Applications] is taken down
// first). Removing takes out what adding wrote, leaving those files as they were. A change
// cut short before is taken back first. Where another program writes one of the files
// beside the entry while a change waits (for GIO's answer), the change writes nothing over
// it and plans again from what that program left, a few times at most; giving up, it
// takes back what it wrote. Changes of one process run one at a time, in the order they
// were asked for (the caller sees to that: a BlockingLane); those of other processes of
// ours are kept out by a lock on the folder, waited for as `place.lock_wait` says. Once
// on, the entry's brief is kept (entry_brief.h); off forgets it.
Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled);

// What following the desktop's changes did.
enum class Followed {
  off,          // no entry of ours that starts this program: nothing to follow
  not_planned,  // the entry's brief holds: nothing was planned (GIO not asked)
  unchanged,    // planned anew: nothing to write
  rewritten,    // the files whose pins changed, and the entry's record, were written
  // Another program wrote a file beside the entry since it was read for the plan: nothing
  // was written over it, and what was written before is left, with its change record, for
  // the next follow-up to take back first. That program's write tells of itself.
  foiled,
  // Nothing could be planned, or written: what was written is taken back (the entry to be
  // turned on again by the next follow-up, or launch).
  failed,
};

// While the entry of this program is on, follows what users and installers changed since
// it was planned: where its brief is no longer the one kept, the pins are planned anew
// from each reader's answer without the entry, and only the files whose text that changes
// are written (with the entry's record), as a change of its own; the brief is kept after
// every plan. A change cut short, or foiled, is taken back first; where it was a
// follow-up, or a turning on again in one, the entry is turned on again. Blocking; run it
// in the order of the changes. It writes nothing once `place.lock_wait.sleep` says stop.
Followed follow_open_with_entry(const OpenWithPlace& place);

// Whether the entry is in place: packaged, or our own entry starting this program for
// every accepted type, one that the desktop will start. Takes no lock.
bool explorer_integration_registered(const OpenWithPlace& place);

}  // namespace corvale
