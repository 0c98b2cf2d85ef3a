// The application's own pages and scripts, embedded in the program at build time.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace corvale {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;
  std::string_view bytes;
};

std::span<const EmbeddedAsset> embedded_assets();

// The asset at exactly this path ("/startup.js"), if any.
std::optional<EmbeddedAsset> find_asset(std::string_view path);

// The text of an embedded page script by file name ("ui.js"); empty when absent.
std::string_view asset_text(std::string_view file_name);

}  // namespace corvale
