// Taking back what the "Open with" entry wrote beside itself: the change record that a
// change writes before its first write and clears after its last, and what a change cut
// short (a crash, a kill), foiled by another program's write, or turned off leaves to take
// out.
#pragma once

#include "open_with/open_with_place.h"
#include "open_with/open_with_record.h"

namespace corvale {

// The change record beside the entry: written before a change's first write, cleared
// after its last.
bool write_change_record(const OpenWithPlace& place, const ChangeRecord& change);
bool clear_change_record(const OpenWithPlace& place);

// What a take-back did. Short of `done`, the change record stays, naming what is still to
// be taken back.
enum class TakeBack {
  done,
  foiled,  // another program wrote a file while ours was taken out of it: to be read again
  failed,
};

// Takes back what the change recorded: the entry, when it is ours, and our part of every
// file the record names; then the record itself, but where the change `stays_on` (the
// entry is to be turned on again, and stays so for the next launch should this process
// end before it has written a record of its own). A change record without file states
// names no file's state: the entry's own record is taken out too.
TakeBack take_back(const OpenWithPlace& place, const ChangeRecord& change);

// The entry goes first (what is left beside it, were a later step to fail, changes
// nothing), then our part of each file, as a change of its own.
TakeBack take_down(const OpenWithPlace& place, const OpenWithRecord& record);

// What taking back a change record found beside the entry.
enum class CutChange {
  none,
  taken_back,
  // A follow-up, or a turning on again: taken back, with its record left in place until
  // the entry is on again or the user decides otherwise.
  taken_back_was_on,
  foiled,          // as TakeBack::foiled: its record stays
  not_taken_back,  // its record stays
};

// Under the folder's lock: a change record there is that of a change that was cut short,
// or foiled. Temporary files of ours left by a write that was cut go too.
CutChange undo_cut_change(const OpenWithPlace& place);

}  // namespace corvale
