// One desktop entry's lines in a folder's MIME cache (mimeinfo.cache).
//
// The desktop learns which types a folder's entries open from that cache alone, not
// from the entries. Rebuilding the whole cache would also bring in every other entry of
// the folder that it does not list yet, and with them other defaults; so only the lines
// of one entry are added, and taken out again to the byte.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "files/kept_defaults.h"
#include "files/key_file_lines.h"

namespace corvale {

inline constexpr std::string_view kMimeCacheName = "mimeinfo.cache";

// The cache with `id` listed last for each type of its [MIME Cache] group, a line added
// at the start of that group for a type that it has none for; the group is added at the
// end when there is none. A type that already lists the id stays as it is.
KeyFileEdit with_cache_entry(std::string_view cache, std::string_view id, std::span<const std::string_view> types);

// The cache without `id` in any line of its [MIME Cache] groups, and without a line
// that listed nothing else; when the change made the group or the file, also without
// the last such group if nothing is left in it.
std::string without_cache_entry(std::string_view cache, std::string_view id, Made made);

}  // namespace corvale
