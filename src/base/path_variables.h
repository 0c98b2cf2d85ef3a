// The ':'-separated variables of folders ($PATH, $XDG_DATA_DIRS, $XDG_CONFIG_DIRS) and
// names ($XDG_CURRENT_DESKTOP), read one way; and where a helper program is found: the
// folders of $PATH, searched as a shell searches them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// The ':'-separated items of an environment variable, empty ones left out; those of
// `fallback` when it is unset or empty.
std::vector<std::string> variable_items(const char* name, std::string_view fallback = "");

// The absolute folders among a variable's items, in order.
std::vector<std::filesystem::path> variable_folders(const char* name, std::string_view fallback);

// The absolute folders of $PATH, in order; the shell's own default when it is unset or
// empty.
std::vector<std::filesystem::path> program_folders();

// The first of these folders that holds an executable regular file (through links) of
// that name; a name with a '/' is that file itself, when it is one.
std::optional<std::filesystem::path> find_program(std::span<const std::filesystem::path> folders,
                                                  std::string_view name);

}  // namespace corvale
