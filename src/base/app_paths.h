// The user's XDG folders: the configuration folder, where the application keeps its
// settings, the data folder, where the desktop looks for the user's own applications, and
// the runtime folder of the login.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the account's home folder when HOME is unset). Nothing when neither
// can be found.
std::optional<std::filesystem::path> user_config_dir();

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share (the account's home folder when HOME is unset). Nothing when neither
// can be found.
std::optional<std::filesystem::path> user_data_dir();

// The application-data folder: the configuration folder joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

// Whether the folder is one that only this user reaches: a real folder (not a link) of
// this user, closed to everyone else.
bool is_private_folder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR where it is a private folder of this user that this process may write
// in; nothing otherwise (unset, or a folder of the login that another user's shell, as
// after `su`, still names).
std::optional<std::filesystem::path> private_runtime_dir();

// The running program's own file (/proc/self/exe); nothing when it cannot be read.
std::optional<std::filesystem::path> running_program();

// How the account database is asked for this user's home folder (getpwuid_r); nothing
// when it names none.
using AccountHomeLookup = std::optional<std::string> (*)();
// Puts another lookup in its place (tests that need an account without a home) and
// answers the one it replaced.
AccountHomeLookup replace_account_home_lookup(AccountHomeLookup lookup);

}  // namespace corvale
