/*
 * Finds the user's configuration, data and runtime folders from the XDG variables, falling back to
 * HOME and then to the account database, and names the running program's file. The account lookup
 * is a function pointer held atomically so that tests can swap it, and each home_dir call loads it
 * afresh.
 */
#include "base/app_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>

namespace corvale {

namespace fs = std::filesystem;

namespace {

// Unset and empty both count as absent, so callers may read front() of any value returned.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_from_account_database() {
  // getpwuid_r fails with ERANGE when the entry does not fit these 4096 bytes; that, any other
  // error, no entry or an empty home all give nothing.
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::atomic<AccountHomeLookup> account_home{home_from_account_database};

std::optional<std::string> home_dir() {
  // HOME wins whenever it is set and non-empty; the account database is asked only otherwise.
  if (auto home = env_value("HOME")) return home;
  return account_home.load()();
}

}  // namespace

std::optional<fs::path> user_config_dir() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules ask.
  if (auto config = env_value("XDG_CONFIG_HOME"); config && config->front() == '/') return fs::path(*config);
  if (auto home = home_dir()) return fs::path(*home) / ".config";
  return std::nullopt;
}

std::optional<fs::path> user_data_dir() {
  if (auto data = env_value("XDG_DATA_HOME"); data && data->front() == '/') return fs::path(*data);
  if (auto home = home_dir()) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

bool is_private_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // Mode 0700 passes, while 0750 has bits inside 077 and fails. A folder of another user fails
  // too, and so does a link, which lstat reports as itself.
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<fs::path> private_runtime_dir() {
  auto runtime = env_value("XDG_RUNTIME_DIR");
  if (!runtime || runtime->front() != '/' || !is_private_folder(*runtime)) return std::nullopt;
  // A folder on a read-only mount, or one whose permissions deny this user, cannot be
  // used however private it is.
  if (::access(runtime->c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return fs::path(*runtime);
}

AccountHomeLookup replace_account_home_lookup(AccountHomeLookup lookup) { return account_home.exchange(lookup); }

std::optional<fs::path> running_program() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return program;
}

std::optional<fs::path> app_data_dir(std::string_view identifier) {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return *config / fs::path(std::string(identifier));
}

}  // namespace corvale
