// What pages of the main window ask the native side to do for them: open the service's
// support pages, go back to the last tool, hand over to the app store for an update, and
// act on one remembered download.
#pragma once

#include <optional>
#include <string>

#include "command.h"
#include "result.h"

namespace corvale {

struct App;
struct Caller;
class Dispatcher;

enum class SupportAction { downloads_page, help, changelog, reopen_tool, store, store_close, store_web };
enum class DownloadAction { reveal, open_file, cancel, open_tool };

// The action named by an argument the dispatcher has already checked: the value's name as
// a string, or an object whose one key is that name.
std::optional<SupportAction> support_action_from_json(const Json& value);
std::optional<DownloadAction> download_action_from_json(const Json& value);

// The software centre's address of this application ("appstream://" + identifier).
std::string store_product_uri(const App& app);

// Opens the application's page in the software centre. Blocks: run it on the blocking
// pool only.
Status open_store_product_page(App& app);

// Command bodies; both run as runtime tasks and wait for their blocking work there.
Reply desktop_support_action(App& app, const Caller& caller, SupportAction action);
Reply desktop_download_action(App& app, const Caller& caller, const std::string& id, DownloadAction action);

// Adds desktop_support_action and desktop_download_action to the dispatcher.
void register_support_commands(Dispatcher& dispatcher);

}  // namespace corvale
