#include "platform/kde_services.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/program_output.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// Building the database reads every application of the system: seconds on a large one.
constexpr std::chrono::seconds kBuildLimit{60};
constexpr std::chrono::seconds kQueryLimit{10};
// A query prints one path per application it offers for the type, each at most PATH_MAX:
// 256 of them are more than any system installs for one type.
constexpr std::size_t kQueryOutputCap = 256 * 4096;

// A program of that name in a folder of $PATH.
std::optional<std::string> on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const std::string_view dir = dirs.substr(0, colon);
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    if (dir.empty() || dir.front() != '/') continue;
    const fs::path candidate = fs::path(dir) / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// A cache folder of the question's own, gone with it.
class PrivateCache {
 public:
  PrivateCache() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/corvale-kde-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateCache() {
    std::error_code error;
    if (!path_.empty()) fs::remove_all(path_, error);
  }
  PrivateCache(const PrivateCache&) = delete;
  PrivateCache& operator=(const PrivateCache&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::vector<std::string> trader_paths(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.starts_with('/')) paths.emplace_back(line);
  }
  return paths;
}

std::optional<std::map<std::string, std::vector<std::string>>> kde_service_order(
    const std::vector<std::string>& mime_types, const std::string& desktop, const WaitPause& pause) {
  std::map<std::string, std::vector<std::string>> order;
  auto trader = on_path("ktraderclient5");
  if (!trader) return order;
  PrivateCache cache;
  if (cache.path().empty()) return std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
      {"XDG_CACHE_HOME", cache.path()},
      {"XDG_CURRENT_DESKTOP", desktop.empty() ? std::nullopt : std::optional<std::string>(desktop)}};
  // The query would build the database itself when it finds none; built once here, the
  // queries share it.
  if (auto builder = on_path("kbuildsycoca5")) {
    ProgramRun build{.argv = {*builder, "--noincremental"}, .environment = environment, .limit = kBuildLimit,
                     .output_cap = 65'536, .pause = pause};
    if (!program_output(build)) return std::nullopt;
  }
  for (const std::string& type : mime_types) {
    ProgramRun query{.argv = {*trader, "--mimetype", type, "--servicetype", "Application", "--short"},
                     .environment = environment, .limit = kQueryLimit, .output_cap = kQueryOutputCap, .pause = pause};
    auto output = program_output(query);
    if (!output) return std::nullopt;
    order[type] = trader_paths(*output);
  }
  return order;
}

}  // namespace corvale
