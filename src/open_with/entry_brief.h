// The "Open with" entry's brief: on one line, what the readers of default applications read
// besides our lines (readers_brief.h), the files that hold our lines as they are with them,
// the entry as it reads, and the rules its pins were planned by. A follow-up that finds the
// brief as it was kept plans nothing; one that finds it otherwise plans. It counts our own
// lines too, so that a list or cache that lost them (deleted, restored from a backup) is
// planned again, while our own writes, kept in the brief as written, plan nothing.
//
// It is kept where no reader reads it, so that keeping it tells the desktop of no change:
// a file in the app's settings folder (OpenWithPlace::brief_file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "open_with/entry_plan.h"
#include "open_with/open_with_place.h"
#include "open_with/open_with_record.h"

namespace corvale {

// Counts in the brief: a build that plans otherwise counts otherwise, and so plans once at
// its first launch over an entry of a build before it.
inline constexpr int kPlanningRules = 3;

// Which text of the files beside the entry stands in the brief: as they were found, or as
// a plan that has written them leaves them.
enum class FilesAs { found, planned };

// The brief of the entry whose record is `record`, over the files read for it.
std::string compose_brief(const std::string& readers_brief, const FileEdits& files, const OpenWithRecord& record,
                          FilesAs as, std::string_view entry_text);

// The brief last kept; nothing when none is.
std::optional<std::string> kept_brief_file(const OpenWithPlace& place);

// Keeps the brief, writing the file only where it differs; nothing forgets it. Where it
// cannot be kept, the next follow-up plans once more.
void store_brief(const OpenWithPlace& place, const std::optional<std::string>& brief);

}  // namespace corvale
