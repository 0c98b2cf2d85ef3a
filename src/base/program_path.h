// Where a helper program is found: the folders of $PATH, searched as a shell searches them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvale {

// The absolute folders of $PATH, in order; the shell's own default when it is unset or
// empty.
std::vector<std::filesystem::path> program_folders();

// The first of these folders that holds an executable regular file (through links) of
// that name; a name with a '/' is that file itself, when it is one.
std::optional<std::filesystem::path> find_program(std::span<const std::filesystem::path> folders,
                                                  std::string_view name);

}  // namespace corvale
