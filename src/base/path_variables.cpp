/*
 * Splits colon-separated environment variables into items and folders, and finds executable
 * programs in a list of folders. variable_items does the splitting. variable_folders keeps the
 * absolute items. program_folders applies this to $PATH. find_program then walks such a list in
 * order.
 */
#include "base/path_variables.h"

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
  // The error_code overload makes a missing or unreadable path simply false rather than throwing.
  // access then asks whether this process may execute the file.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> variable_items(const char* name, std::string_view fallback) {
  const char* configured = std::getenv(name);
  // An empty value counts as unset, so the fallback is used.
  std::string_view list = configured != nullptr && configured[0] != '\0' ? configured : fallback;
  std::vector<std::string> items;
  while (!list.empty()) {
    // When there is no colon, npos is clamped to the size and the rest is the last item. For
    // example, "a::b:" gives a and b, with the empty items skipped.
    const std::size_t colon = std::min(list.find(':'), list.size());
    if (colon > 0) items.emplace_back(list.substr(0, colon));
    list.remove_prefix(std::min(colon + 1, list.size()));
  }
  return items;
}

std::vector<fs::path> variable_folders(const char* name, std::string_view fallback) {
  std::vector<fs::path> folders;
  for (const std::string& item : variable_items(name, fallback)) {
    // front() is safe here because variable_items never yields an empty item. Relative folders are
    // dropped.
    if (item.front() == '/') folders.emplace_back(item);
  }
  return folders;
}

std::vector<fs::path> program_folders() { return variable_folders("PATH", kDefaultPath); }

std::optional<fs::path> find_program(std::span<const fs::path> folders, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A name with a slash, such as "./tool", is checked as it stands, relative to the working
  // directory, and no folder is searched.
  if (name.find('/') != std::string_view::npos) {
    return is_executable_file(fs::path(name)) ? std::optional<fs::path>(fs::path(name)) : std::nullopt;
  }
  for (const fs::path& folder : folders) {
    if (is_executable_file(folder / name)) return folder / name;
  }
  return std::nullopt;
}

}  // namespace corvale
