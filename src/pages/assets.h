// The application's own front-end files, embedded at build time and served on the
// app-local origin.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace corvale {

struct AppContext;

// Placeholders that a page writes where a fresh nonce belongs (as a nonce attribute's value).
// Each occurrence is replaced by its own nonce when the page is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__CORVALE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__CORVALE_STYLE_NONCE__";

// One embedded file: its key ("/index.html"), media type and Brotli-compressed bytes.
struct PackedAsset {
  std::string_view path;
  std::string_view mime;
  std::string_view compressed;
  std::size_t size = 0;  // length of the uncompressed bytes
};

// Policy sources that a page admits beyond the shared script hash list.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

// Read-only table of embedded files, with the policy hashes of the scripts among them.
class AssetTable {
 public:
  constexpr AssetTable(std::span<const PackedAsset> assets, std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> pages)
      : assets_(assets), script_hashes_(script_hashes), pages_(pages) {}

  std::span<const PackedAsset> assets() const { return assets_; }
  // "'sha256-...'" for every script file, ordered by text.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // The file stored under exactly this key, or null.
  const PackedAsset* find(std::string_view path) const;
  // The hash lists of one HTML page, or null.
  const PageHashes* page_hashes(std::string_view page) const;
  // The file that answers a request target (path, optionally with query and fragment):
  // the key itself, then key + ".html", key + "/index.html", finally the start page.
  // Null only when the table has no start page.
  const PackedAsset* resolve(std::string_view request_target) const;

 private:
  std::span<const PackedAsset> assets_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageHashes> pages_;
};

// The table generated from the front-end folder.
const AssetTable& embedded_asset_table();

// The uncompressed bytes of one file.
Result<std::string> decompress_asset(const PackedAsset& asset);

// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is) and replaces
// invalid UTF-8 in the result with U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The nonces given to the placeholders of one page, in order of appearance.
struct PageNonces {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// Replaces every placeholder occurrence in `page` with its own fresh nonce.
PageNonces fill_nonce_placeholders(std::string& page);

// The configured policy with 'self', the nonces and the hashes added to script-src and
// style-src; a directive with neither nonces nor hashes is left as it is.
std::string compose_policy(std::string_view configured, const PageNonces& nonces,
                           std::span<const std::string_view> script_hashes, const PageHashes* page);

struct AssetResponse {
  std::string_view mime;
  std::string body;  // uncompressed, nonces filled in
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request on the app-local origin from `table`, with `policy` as the
// configured content security policy of HTML pages.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, bool rewrite_policy,
                                  std::string_view request_target);

// Answers one request on the app-local origin from the embedded table.
Result<AssetResponse> serve_app_asset(const AppContext& context, std::string_view request_target);

// The uncompressed text of an embedded file by name ("ui.js"); a failure when the table
// holds no such file. Decompressed once, then kept for the life of the program.
// Thread-safe.
Result<std::string_view> asset_text(std::string_view file_name);

}  // namespace corvale
