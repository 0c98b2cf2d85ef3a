// KDE's own answer to "which applications open this type, in which order": its KService
// database, asked through KDE's command-line tools in processes of their own, as KDE's
// applications and xdg-mime in a KDE session ask it. The database is built afresh for each
// question in a cache folder of its own, so the answer reflects the files as they are at
// that moment, in the session asked about, and the user's own cache is never touched.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_services.h"

namespace corvale {

// For each type, the paths of the desktop entries that KService offers as applications for
// it, first the one KDE opens a file with, in a session of `desktop` ("" for a session
// without one). Empty when ktraderclient5 is not on $PATH; nothing when a tool fails, takes
// too long or prints too much, or `pause` says stop.
std::optional<std::map<std::string, std::vector<std::string>>> kde_service_order(
    const std::vector<std::string>& mime_types, const std::string& desktop, const WaitPause& pause);

// The entries' paths in what `ktraderclient5 --short` prints (the lines that are paths).
std::vector<std::string> trader_paths(std::string_view output);

}  // namespace corvale
