// Small helpers on paths and names as text, shared by the features that look at file
// names (saved files, incoming files, favourite folders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// Only ASCII letters are lowered; other bytes stay as they are.
std::string ascii_lowercase(std::string_view text);

// An absolute path: starts with "/".
bool is_absolute_path(std::string_view path);

// The text after the last dot of a file name; nothing when there is no dot or the only dot
// comes first (".png"), empty when the name ends in a dot.
std::optional<std::string_view> name_extension(std::string_view name);

// The path with links and relative parts resolved (realpath); nothing when the file
// system cannot resolve it.
std::optional<std::string> real_path(const std::string& path);

}  // namespace corvale
