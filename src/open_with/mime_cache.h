// One desktop entry's lines in a folder's MIME cache (mimeinfo.cache).
//
// The desktop learns which types a folder's entries open from that cache alone, not
// from the entries. Rebuilding the whole cache would also bring in every other entry of
// the folder that it does not list yet, and with them other defaults; so only the lines
// of one entry are added, and taken out again to the byte.
//
// The entry goes last on a line that lists applications, so that the ids there keep their
// order, and a line of its own starts with an empty id, which xdg-mime's grep of the cache
// passes over. Which application each reader takes as a type's default while the entry is
// listed is kept by the pins (default_pins.h), not by where the id sits here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "open_with/key_file.h"
#include "open_with/list_names.h"

namespace corvale {

// The cache with `id` listed for each type: last on the line of the type that GLib reads
// when that line lists applications; otherwise on a line of its own, "type=;id;", right
// after that line, or at the start of the [MIME Cache] group when the type has none. The
// group is added at the end when there is none. A type whose line lists the id already
// stays as it is.
KeyFileEdit with_cache_entry(std::string_view cache, std::string_view id, std::span<const std::string_view> types);

// The cache without `id` in any line of its [MIME Cache] groups, and without a line
// that lists no other application then; when the change made the group or the file, also
// without the last such group if nothing is left in it.
std::string without_cache_entry(std::string_view cache, std::string_view id, Made made);

}  // namespace corvale
