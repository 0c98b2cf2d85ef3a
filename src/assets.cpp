/*
 * Looks up embedded assets by exact path with a linear scan, and returns an embedded script's text
 * by bare file name.
 */
#include "assets.h"

#include <string>

namespace corvale {

std::optional<EmbeddedAsset> find_asset(std::string_view path) {
  for (const auto& asset : embedded_assets()) {
    // The first asset with this exact path wins, so a duplicate path later in the table is never
    // returned.
    if (asset.path == path) return asset;
  }
  return std::nullopt;
}

std::string_view asset_text(std::string_view file_name) {
  // Asset paths are rooted, so "ui.js" is looked up as "/ui.js".
  auto asset = find_asset("/" + std::string(file_name));
  return asset ? asset->bytes : std::string_view();
}

}  // namespace corvale
