/*
 * Serves the embedded files, which are stored Brotli-compressed. resolve maps a request target to
 * a file and decompress_asset restores its bytes. For HTML, serve_asset can replace nonce
 * placeholders with fresh random numbers and rewrite the configured Content-Security-Policy so
 * that script-src and style-src admit those nonces and the table's hashes. asset_text decompresses
 * a file by name once and keeps the text, behind a mutex, for the rest of the process.
 */
#include "pages/assets.h"

#include <brotli/decode.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <random>

#include "access/app_context.h"
#include "base/url.h"
#include "base/utf8.h"

namespace corvale {

namespace {

constexpr std::string_view kStartPage = "/index.html";

std::uint64_t random_u64() {
  thread_local std::random_device device;
  // Two draws from the device fill the high and low 32 bits.
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Replaces each occurrence of either placeholder, left to right, by a new nonce.
void fill_placeholders(std::string& page, PageNonces& nonces) {
  // The output is built only once a placeholder is found; `copied` marks how far the page has been
  // moved into it.
  std::string out;
  std::size_t copied = 0;
  std::size_t at = page.find("__CORVALE_");
  while (at != std::string::npos) {
    const std::string_view rest = std::string_view(page).substr(at);
    const bool script = rest.starts_with(kScriptNoncePlaceholder);
    const bool style = !script && rest.starts_with(kStyleNoncePlaceholder);
    if (script || style) {
      std::string nonce = std::to_string(random_u64());
      out.append(page, copied, at - copied);
      out += nonce;
      copied = at + (script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size();
      (script ? nonces.script : nonces.style).push_back(std::move(nonce));
      at = page.find("__CORVALE_", copied);
    } else {
      // Text that starts with the prefix but is neither placeholder is kept, and the search moves
      // on by one byte.
      at = page.find("__CORVALE_", at + 1);
    }
  }
  // Nothing was replaced, so the page stays as it is; a placeholder at offset 0 still sets
  // `copied` to its length.
  if (copied == 0) return;
  out.append(page, copied, std::string::npos);
  page = std::move(out);
}

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

// Splits at ';'; in each part, the first blank-separated word is the name and the rest are
// sources, and parts with no words are dropped. For example, "default-src 'self'; ;img-src data:"
// gives two directives. The views point into `policy`, which must outlive the result.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    std::string_view text = policy.substr(0, semicolon);
    policy = semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    Directive directive;
    while (!text.empty()) {
      std::size_t start = 0;
      while (start < text.size() && is_space(text[start])) ++start;
      std::size_t end = start;
      while (end < text.size() && !is_space(text[end])) ++end;
      if (start == end) break;
      const std::string_view token = text.substr(start, end - start);
      if (directive.name.empty()) {
        directive.name = token;
      } else {
        directive.sources.push_back(token);
      }
      text = text.substr(end);
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

struct Additions {
  std::vector<std::string> nonces;  // "'nonce-…'"
  std::vector<std::string_view> hashes;

  bool empty() const { return nonces.empty() && hashes.empty(); }
};

Additions additions_for(const std::vector<std::string>& nonces, std::span<const std::string_view> shared,
                        std::span<const std::string_view> page) {
  Additions additions;
  for (const auto& nonce : nonces) additions.nonces.push_back("'nonce-" + nonce + "'");
  additions.hashes.assign(shared.begin(), shared.end());
  additions.hashes.insert(additions.hashes.end(), page.begin(), page.end());
  return additions;
}

// With additions, 'self' is added when absent, then the nonces, then the hashes. For example,
// "script-src https:" with nonce 42 gives "script-src https: 'self' 'nonce-42'".
void append_sources(std::string& out, const Directive& directive, const Additions* additions) {
  out += directive.name;
  bool has_self = false;
  for (auto source : directive.sources) {
    out += ' ';
    out += source;
    has_self = has_self || source == "'self'";
  }
  if (additions == nullptr || additions->empty()) return;
  if (!has_self) out += " 'self'";
  for (const auto& nonce : additions->nonces) out += ' ' + nonce;
  for (auto hash : additions->hashes) {
    out += ' ';
    out += hash;
  }
}

// Appended rather than added: see Url::serialize_without_fragment on GCC 12's -Wrestrict.
std::string file_key(std::string_view file_name) {
  std::string key = "/";
  key.append(file_name);
  return key;
}

}  // namespace

// A linear scan; the first asset with that exact path wins.
const PackedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const PageHashes* AssetTable::page_hashes(std::string_view page) const {
  for (const auto& hashes : pages_) {
    if (hashes.page == page) return &hashes;
  }
  return nullptr;
}

// Drops the query and fragment and one trailing '/', then decodes percent escapes. For example,
// "/docs/?x=1" tries "/docs", "/docs.html" and "/docs/index.html", and "/" becomes the start page.
// An unknown path falls back to the start page, so the result is null only when that page is
// missing.
const PackedAsset* AssetTable::resolve(std::string_view request_target) const {
  std::string_view path = request_target.substr(0, request_target.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode_lossy(path);
  if (key.empty()) key = kStartPage;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const auto* asset = find(candidate)) return asset;
  }
  return find(kStartPage);
}

Result<std::string> decompress_asset(const PackedAsset& asset) {
  // The buffer is exactly the recorded size: output that does not fit, or that comes out shorter
  // than that size, is reported as damage.
  std::string bytes(asset.size, '\0');
  std::size_t decoded = bytes.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(asset.compressed.data()), &decoded,
                                              reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return fail("The embedded file " + std::string(asset.path) + " is damaged.");
  }
  return bytes;
}

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

PageNonces fill_nonce_placeholders(std::string& page) {
  PageNonces nonces;
  fill_placeholders(page, nonces);
  return nonces;
}

std::string compose_policy(std::string_view configured, const PageNonces& nonces,
                           std::span<const std::string_view> script_hashes, const PageHashes* page) {
  const Additions script = additions_for(nonces.script, script_hashes,
                                         page ? page->script_hashes : std::span<const std::string_view>());
  // Style sources get only the page's own hashes, not the shared ones, which apply to scripts
  // alone.
  const Additions style =
      additions_for(nonces.style, {}, page ? page->style_hashes : std::span<const std::string_view>());
  std::vector<Directive> directives = parse_policy(configured);
  // A policy without the directive gets one, so that the additions still apply.
  auto ensure = [&directives](std::string_view name, const Additions& additions) {
    if (additions.empty()) return;
    for (const auto& directive : directives) {
      if (directive.name == name) return;
    }
    // A missing directive is appended after the configured ones, with no sources of its own.
    directives.push_back(Directive{name, {}});
  };
  ensure("script-src", script);
  ensure("style-src", style);
  std::string out;
  out.reserve(configured.size() + 64 * (script.hashes.size() + script.nonces.size() + style.nonces.size()));
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    const Additions* additions = directive.name == "script-src"  ? &script
                                 : directive.name == "style-src" ? &style
                                                                 : nullptr;
    append_sources(out, directive, additions);
  }
  return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy, bool rewrite_policy,
                                  std::string_view request_target) {
  const PackedAsset* asset = table.resolve(request_target);
  if (asset == nullptr) return fail("The start page is missing.");
  auto body = decompress_asset(*asset);
  if (!body) return Failure{body.error()};
  AssetResponse response{asset->mime, std::move(body).value(), {}};
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  // Only HTML pages get a policy header; without rewriting, the configured policy is sent as it is
  // and the placeholders stay in the body.
  if (asset->path.ends_with(".html")) {
    std::string header(policy);
    if (rewrite_policy) {
      const PageNonces nonces = fill_nonce_placeholders(response.body);
      header = compose_policy(policy, nonces, table.script_hashes(), table.page_hashes(asset->path));
    }
    response.headers.emplace_back("Content-Security-Policy", std::move(header));
  }
  return response;
}

Result<AssetResponse> serve_app_asset(const AppContext& context, std::string_view request_target) {
  return serve_asset(embedded_asset_table(), context.config.content_security_policy,
                     context.config.rewrite_asset_policy, request_target);
}

Result<std::string_view> asset_text(std::string_view file_name) {
  static std::mutex mutex;
  static std::map<std::string, std::string, std::less<>> texts;  // nodes never move
  const std::string key = file_key(file_name);
  std::lock_guard lock(mutex);
  // The returned view stays valid because entries are never erased and map nodes do not move.
  if (auto known = texts.find(key); known != texts.end()) return std::string_view(known->second);
  const PackedAsset* asset = embedded_asset_table().find(key);
  if (asset == nullptr) return fail("There is no embedded file named " + std::string(file_name) + ".");
  auto text = decompress_asset(*asset);
  if (!text) return fail(text.error());
  return std::string_view(texts.emplace(key, std::move(text).value()).first->second);
}

}  // namespace corvale
