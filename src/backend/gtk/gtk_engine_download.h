// A download the engine began, as the logic sees it: the logic names the file it goes
// to, or cancels it. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/window.h"

namespace corvale {

// `suggested_name`: the engine's proposal, or null.
std::shared_ptr<EngineDownload> engine_download(WebKitDownload* download, const char* suggested_name);

}  // namespace corvale
