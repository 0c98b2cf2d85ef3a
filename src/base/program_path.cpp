/*
 * Builds the list of absolute $PATH folders and finds an executable program in them, in order.
 * Splitting and filtering happen in one pass over the variable.
 */
#include "base/program_path.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

namespace corvale {

namespace fs = std::filesystem;

namespace {

// What dash and bash search when $PATH is unset.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<fs::path> program_folders() {
  const char* configured = std::getenv("PATH");
  // An empty $PATH counts as unset, so the default is used.
  std::string_view list = configured != nullptr && configured[0] != '\0' ? configured : kDefaultPath;
  std::vector<fs::path> folders;
  while (!list.empty()) {
    const std::size_t colon = std::min(list.find(':'), list.size());
    // When there is no colon, npos is clamped to the rest of the list. Empty items and items not
    // starting with '/' are skipped. For example, "/bin::bin:/usr/bin" gives /bin and /usr/bin.
    if (colon > 0 && list.front() == '/') folders.emplace_back(list.substr(0, colon));
    list.remove_prefix(std::min(colon + 1, list.size()));
  }
  return folders;
}

std::optional<fs::path> find_program(std::span<const fs::path> folders, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is checked as it stands, relative to the working directory, and no folder
  // is searched.
  if (name.find('/') != std::string_view::npos) {
    return is_executable_file(fs::path(name)) ? std::optional<fs::path>(fs::path(name)) : std::nullopt;
  }
  for (const fs::path& folder : folders) {
    if (is_executable_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

}  // namespace corvale
