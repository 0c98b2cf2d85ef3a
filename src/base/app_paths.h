// Where the application keeps its settings: the XDG configuration folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvale {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (the account's home folder when HOME is unset). Nothing when neither
// can be found.
std::optional<std::filesystem::path> user_config_dir();

// The application-data folder: the configuration folder joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace corvale
