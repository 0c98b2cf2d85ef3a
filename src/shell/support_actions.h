// What pages of the main window ask the native side to do for them: open the service's
// support pages, go back to the last tool, hand over to the app store for an update, and
// act on one remembered download.
#pragma once

#include <optional>
#include <string>

#include "access/app_config.h"
#include "base/json_args.h"
#include "base/result.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"

namespace corvale {

struct ShellCore;

enum class SupportAction { downloads_page, help, changelog, reopen_tool, store, store_close, store_web };
enum class DownloadAction { reveal, open_file, cancel, open_tool };

inline constexpr EnumNames<SupportAction, 7> kSupportActionNames{
    {"downloads_page", "help", "changelog", "reopen_tool", "store", "store_close", "store_web"}};
inline constexpr EnumNames<DownloadAction, 4> kDownloadActionNames{{"reveal", "open_file", "cancel", "open_tool"}};

// The software centre's address of this application ("appstream://" + identifier).
std::string store_product_uri(const AppConfig& config);

// Opens the application's page in the software centre. Blocks: run it on the blocking
// pool only.
Status open_store_product_page(const AppConfig& config, DesktopServices& services);

// Showing and opening a remembered download; blocking, run them on the blocking pool.
// For the download list's "Show in folder": the file must still exist.
Status reveal_saved_download(DesktopServices& services, const std::string& path);
// For the download list's "Open file": only known, regular files are opened.
Status open_saved_download(DesktopServices& services, const std::string& path);

// Command bodies; both run as runtime tasks and answer after their blocking work, which
// holds a blocking thread and not the task's worker.
Answer desktop_support_action(ShellCore& core, SupportAction action);
Answer desktop_download_action(ShellCore& core, const std::string& id, DownloadAction action);

// The rows of desktop_support_action and desktop_download_action.
std::vector<CommandRow> support_commands(ShellCore& core);

}  // namespace corvale
