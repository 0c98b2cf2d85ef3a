/*
 * Checks the embedded front-end assets from packing to serving. The packing helpers come first:
 * SHA-256 sources, Base64 and stored Brotli streams. Next the table built into the program is
 * compared with rules that read_front_end_folder and media_type_of restate independently from the
 * app-shell folder on disk. FixtureTable builds small AssetTables from literal texts, so path
 * resolution and serving can be tested without the embedded data. The header, nonces_in and joined
 * helpers pull single values out of responses and policies. Tests that call
 * build_generated_context serve the embedded files with the generated configuration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/brotli_stored.h"
#include "../../tools/sha256.h"
#include "access/app_config.h"
#include "access/app_context.h"
#include "pages/assets.h"
#include "pages/page_script.h"

namespace corvale {
namespace {

// One literal file for a fixture: its request key, the media type recorded for it, and its
// uncompressed text.
struct FixtureFile {
  std::string path;
  std::string mime;
  std::string text;
};

// Owns the compressed bytes that a fixture table points into.
class FixtureTable {
 public:
  // Every text is compressed into compressed_ before any PackedAsset is built, so no later
  // push_back can reallocate under a PackedAsset that already points into it. Each .html file also
  // gets a PageHashes entry with empty script and style lists, so the table knows it as a page
  // with no hashes of its own.
  FixtureTable(std::vector<FixtureFile> files, std::vector<std::string_view> script_hashes = {})
      : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
    for (const auto& file : files_) compressed_.push_back(tools::stored_brotli(file.text));
    for (std::size_t i = 0; i < files_.size(); ++i) {
      assets_.push_back(PackedAsset{files_[i].path, files_[i].mime, compressed_[i], files_[i].text.size()});
      if (files_[i].path.ends_with(".html")) pages_.push_back(PageHashes{files_[i].path, {}, {}});
    }
  }
  // Builds a new AssetTable over this fixture's vectors on each call; the table takes them as
  // spans, so the fixture must outlive the table and anything served from it.
  AssetTable table() const { return AssetTable(assets_, script_hashes_, pages_); }

 private:
  std::vector<FixtureFile> files_;
  std::vector<std::string_view> script_hashes_;
  // One stored stream per file, in files_ order; assets_[i] points into compressed_[i].
  std::vector<std::string> compressed_;
  std::vector<PackedAsset> assets_;
  // Holds only the .html files, in files_ order.
  std::vector<PageHashes> pages_;
};

// Returns the value of the first header whose name matches exactly. A missing header reads as the
// text <absent>, so a failed equality check shows a readable value.
std::string header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

// The "'nonce-…'" sources of one directive.
std::vector<std::string> nonces_in(const std::string& policy, std::string_view directive) {
  std::vector<std::string> found;
  // Finds the first occurrence of the directive name followed by a space; with none, the result
  // stays empty.
  const std::size_t start = policy.find(std::string(directive) + " ");
  if (start == std::string::npos) return found;
  // Takes the text up to the next semicolon. For the last directive find returns npos, and npos
  // minus start still reaches the end of the string.
  const std::string text = policy.substr(start, policy.find(';', start) - start);
  // Each value starts seven characters after the match, the length of 'nonce- with its quote, and
  // ends at the next quote; 'nonce-7' yields 7.
  for (std::size_t at = text.find("'nonce-"); at != std::string::npos; at = text.find("'nonce-", at + 1)) {
    found.push_back(text.substr(at + 7, text.find('\'', at + 7) - at - 7));
  }
  return found;
}

// Puts one space before every part, so the result can follow a directive's last source directly:
// {'a', 'b'} gives " 'a' 'b'", and an empty list gives an empty string.
std::string joined(std::span<const std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(" ").append(part);
  return out;
}

// --- Packing helpers -------------------------------------------------------------------

TEST(AssetPacking, Sha256SourcesMatchKnownDigests) {
  // The empty and three-byte inputs fit in a single block; each expected value is a fixed
  // reference digest wrapped as a quoted sha256- source.
  EXPECT_EQ(tools::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(tools::sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // Two blocks, and a length that leaves no room for the padding in the first block.
  EXPECT_EQ(tools::sha256_source("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "'sha256-JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE='");
  // A million bytes run the hash over many blocks. The raw digest is encoded with base64 directly,
  // without the quoted wrapping that sha256_source adds.
  const auto million = tools::sha256(std::string(1000000, 'a'));
  EXPECT_EQ(tools::base64(million.data(), million.size()), "zcduXJkU+5KBocfihNc+Z/GAmkiklyAOBG05zMcRLNA=");
}

TEST(AssetPacking, Base64PadsPartialGroups) {
  const std::uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  // Sizes 1 and 4 leave one byte after the whole groups and get "==", size 2 leaves two and gets
  // "=", and sizes 3 and 6 end on whole three-byte groups with no padding.
  const std::pair<std::size_t, const char*> cases[] = {
      {0, ""}, {1, "Zg=="}, {2, "Zm8="}, {3, "Zm9v"}, {4, "Zm9vYg=="}, {6, "Zm9vYmFy"}};
  for (const auto& [size, expected] : cases) EXPECT_EQ(tools::base64(bytes, size), expected) << size;
}

TEST(AssetPacking, StoredStreamsDecodeToTheirBytes) {
  // Fills 200000 bytes from a fixed-seed linear recurrence, keeping the top byte of each state, so
  // the data is the same on every run.
  std::string large(200000, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : large) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24);
  }
  // Covers empty input, a single byte, a run of exactly 65536 bytes and the large buffer.
  for (const std::string& bytes : {std::string(), std::string("x"), std::string(65536, 'y'), large}) {
    const std::string stream = tools::stored_brotli(bytes);
    // The path and media type play no part in decoding, but the recorded size must equal the input
    // size; the damaged-data test below shows that a mismatch fails.
    auto decoded = decompress_asset(PackedAsset{"/f.png", "image/png", stream, bytes.size()});
    ASSERT_TRUE(decoded.ok()) << bytes.size();
    EXPECT_EQ(decoded.value(), bytes) << bytes.size();
  }
}

// --- The embedded table ----------------------------------------------------------------

// What the packer takes from app-shell/: each file of the folder itself (a ".in" file under
// its configured name), and from page/ the scripts it builds, one per NAME.js or NAME/ (the
// kit opens ui.js and is never packed alone), and the app-local sheets made from the
// scripts' style files. Editor and VCS leftovers (".x", "x~", "#x#", "x.orig", "x.rej") are
// not part of the folder.
struct FrontEndFolder {
  std::set<std::string> files;         // packed as they are
  std::set<std::string> page_scripts;  // built from page/
  std::set<std::string> page_styles;   // the style files of page/, by file name
};

// Reads the folder in three passes: top-level regular files, then the direct entries of page/ as
// script outputs, then every .css file anywhere under page/. Styles are kept by bare file name, so
// two style files with the same name in different subfolders count once.
FrontEndFolder read_front_end_folder(const std::filesystem::path& app_shell) {
  namespace fs = std::filesystem;
  // Strips a trailing .in, so a template x.js.in is expected as /x.js.
  auto configured = [](const fs::path& path) {
    std::string name = path.filename().string();
    return name.ends_with(".in") ? name.substr(0, name.size() - 3) : name;
  };
  // Any name starting with a dot counts as a leftover, so hidden files are skipped as well.
  auto leftover = [](const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(".") || name.ends_with("~") || (name.starts_with("#") && name.ends_with("#")) ||
           name.ends_with(".orig") || name.ends_with(".rej");
  };
  FrontEndFolder folder;
  for (const auto& entry : fs::directory_iterator(app_shell)) {
    // Only regular files count at top level; subfolders such as page/ are not packed as
    // themselves.
    if (entry.is_regular_file() && !leftover(entry.path())) folder.files.insert("/" + configured(entry.path()));
  }
  // In page/, each subfolder and each loose .js file maps to one script path. Other loose files
  // there, such as style sheets, give no packed file of their own.
  for (const auto& entry : fs::directory_iterator(app_shell / "page")) {
    if (leftover(entry.path())) continue;
    const std::string name = configured(entry.path());
    if (entry.is_directory()) folder.page_scripts.insert("/" + name + ".js");
    if (entry.is_regular_file() && name.ends_with(".js") && name != "kit.js") folder.page_scripts.insert("/" + name);
  }
  // The walk is recursive, so style files inside a script's subfolder are found too.
  for (const auto& entry : fs::recursive_directory_iterator(app_shell / "page")) {
    if (entry.is_regular_file() && !leftover(entry.path()) && entry.path().extension() == ".css") {
      folder.page_styles.insert(entry.path().filename().string());
    }
  }
  return folder;
}

// The extension is taken by std::filesystem, so /menu.local.css gives .css. An unlisted extension
// returns a text that no asset uses, so it fails the media-type check instead of matching an empty
// value.
std::string media_type_of(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".css", "text/css"}, {".html", "text/html"}, {".js", "text/javascript"}, {".png", "image/png"}};
  auto found = kTypes.find(std::filesystem::path(path).extension().string());
  return found == kTypes.end() ? "(no media type known here)" : found->second;
}

TEST(EmbeddedAssets, HoldsTheFrontEndFolderWithItsMediaTypes) {
  const FrontEndFolder folder = read_front_end_folder(CORVALE_APP_SHELL_DIR);
  // The two non-empty checks keep a wrong folder from making the set comparison pass with nothing
  // in it.
  ASSERT_FALSE(folder.files.empty());
  ASSERT_FALSE(folder.page_scripts.empty());
  std::set<std::string> packed;
  for (const auto& asset : embedded_asset_table().assets()) {
    // insert reports false when the path is already in the set, which means a duplicate entry in
    // the table.
    EXPECT_TRUE(packed.insert(std::string(asset.path)).second) << "packed twice: " << asset.path;
    EXPECT_EQ(asset.mime, media_type_of(asset.path)) << asset.path;
  }
  std::set<std::string> expected = folder.files;
  expected.insert(folder.page_scripts.begin(), folder.page_scripts.end());
  for (const auto& path : packed) {
    // An app-local sheet, NAME.local.css, is made from a style file NAME.css of page/.
    if (!path.ends_with(".local.css")) continue;
    // Turns /NAME.local.css into NAME.css: skipping the slash and the ten characters of
    // .local.css, /desktop.local.css (18 characters) keeps 7, giving desktop.css.
    const std::string style = path.substr(1, path.size() - 1 - std::string_view(".local.css").size()) + ".css";
    EXPECT_TRUE(folder.page_styles.count(style)) << path << " has no " << style << " in page/";
    // The sheet joins the expected set even when its style file is missing; that case is reported
    // by the check above, not by the final comparison.
    expected.insert(path);
  }
  EXPECT_EQ(packed, expected);
}

// Every embedded file must decode and match its recorded size. Because content is only stored, the
// stream may exceed the content by a small fixed overhead at most.
TEST(EmbeddedAssets, EveryFileDecompressesToItsRecordedSize) {
  for (const auto& asset : embedded_asset_table().assets()) {
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.ok()) << asset.path;
    EXPECT_EQ(bytes.value().size(), asset.size) << asset.path;
    EXPECT_LE(asset.compressed.size(), asset.size + 8) << asset.path;  // stored compressed
  }
}

// The table's list must equal the sorted sha256 sources of all .js assets, recomputed from their
// decoded bytes. Duplicates count, so two identical scripts would need their hash listed twice.
TEST(EmbeddedAssets, ScriptHashListIsTheSortedDigestsOfTheShippedScripts) {
  std::vector<std::string> recomputed;
  for (const auto& asset : embedded_asset_table().assets()) {
    if (!asset.path.ends_with(".js")) continue;
    recomputed.push_back(tools::sha256_source(decompress_asset(asset).value()));
  }
  std::sort(recomputed.begin(), recomputed.end());
  const auto list = embedded_asset_table().script_hashes();
  // Without this check, an empty table would match an empty recomputed list.
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), recomputed);
}

// The shipped pages carry no hashes of their own, and no script-nonce placeholder is in their
// text. So serving them adds no script nonce, which the recovery-page test relies on.
TEST(EmbeddedAssets, PagesHaveEmptyHashListsAndNoScriptNoncePlaceholder) {
  for (const char* page : {"/index.html", "/recovery.html", "/mini-tools.html"}) {
    const PageHashes* hashes = embedded_asset_table().page_hashes(page);
    ASSERT_NE(hashes, nullptr) << page;
    EXPECT_TRUE(hashes->script_hashes.empty() && hashes->style_hashes.empty()) << page;
    const PackedAsset* asset = embedded_asset_table().find(page);
    ASSERT_NE(asset, nullptr) << page;
    EXPECT_EQ(decompress_asset(*asset).value().find(kScriptNoncePlaceholder), std::string::npos) << page;
  }
}

// Eight threads request the same text at once. Equal data pointers show they all received one
// shared decoded buffer rather than each decoding their own copy.
TEST(EmbeddedAssets, AssetTextIsTheUncompressedFileDecompressedOnce) {
  const PackedAsset* startup = embedded_asset_table().find("/startup.js");
  ASSERT_NE(startup, nullptr);
  std::vector<const char*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // asset_text takes the name without the leading slash, unlike find, which takes the request
    // path.
    threads.emplace_back([&seen, i] { seen[i] = asset_text("startup.js").value().data(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const char* p) { return p == seen[0]; }));
  EXPECT_EQ(asset_text("startup.js").value(), decompress_asset(*startup).value());
  // Reads element 0, so at least one service origin must be configured.
  EXPECT_NE(asset_text("startup.js").value().find(service_origins()[0]), std::string_view::npos);  // configured
}

TEST(EmbeddedAssets, AssetTextOfAnUnknownNameIsAFailure) {
  const auto missing = asset_text("missing.js");
  ASSERT_FALSE(missing.ok());
  // The failure message names the file that was requested.
  EXPECT_EQ(missing.error(), "There is no embedded file named missing.js.");
}

// The sheets that app-local pages link are made from the scripts' own style text: the desktop
// panels' whole, the app bar's less the rule that caps its panel's height on service pages.
TEST(EmbeddedAssets, AppLocalSheetsAreTheScriptsOwnStyleText) {
  // quote_js_string gives the JavaScript string literal, quotes included, so finding it in the
  // script shows the sheet is that script's own text.
  const auto literal = [](std::string_view text) { return quote_js_string(text); };
  const std::string desktop = std::string(asset_text("desktop.local.css").value());
  ASSERT_NE(desktop.find(".panel{"), std::string::npos);
  EXPECT_NE(asset_text("desktop.js").value().find(literal(desktop)), std::string_view::npos);

  const std::string menu = std::string(asset_text("menu.local.css").value());
  const std::string_view cap = "max-height:calc(100dvh - 52px)";
  ASSERT_NE(menu.find(".menu{"), std::string::npos);
  EXPECT_EQ(menu.find(cap), std::string::npos);
  // Dropping the closing quote leaves the literal open, so it matches the start of the script's
  // longer string.
  std::string opening = literal(menu);
  opening.pop_back();  // the script's text goes on with the cap
  const std::string_view script = asset_text("menu.js").value();
  const std::size_t at = script.find(opening);
  ASSERT_NE(at, std::string_view::npos);
  // The text between the matched prefix and the next quote-semicolon is the rest of that string,
  // and it must hold the cap the sheet leaves out.
  const std::size_t end = script.find("\";", at + opening.size());
  EXPECT_NE(script.substr(at + opening.size(), end - at - opening.size()).find(cap), std::string_view::npos);
}

// --- Path resolution -------------------------------------------------------------------

FixtureTable resolution_fixture() {
  // Any unmatched target falls back to /index.html, so the UTF-8 name, the replacement-character
  // name and the name with a space give the decoding cases a distinct file to land on.
  return FixtureTable({{"/index.html", "text/html", "start"},
                       {"/recovery.html", "text/html", "recovery"},
                       {"/docs/index.html", "text/html", "docs"},
                       {"/icon.png", "image/png", "png"},
                       {"/caf\xC3\xA9.png", "image/png", "utf-8 name"},
                       {"/\xEF\xBF\xBD.png", "image/png", "replacement name"},
                       {"/a b.js", "text/javascript", "blank"}});
}

TEST(AssetResolution, RequestTargetsResolveToTheirFiles) {
  const FixtureTable fixture = resolution_fixture();
  const AssetTable table = fixture.table();
  // Query and fragment are cut before decoding, so %3F stays in the path. Then one trailing slash
  // goes, and the exact path, path plus .html and path plus /index.html are tried before
  // /index.html. Thus /recovery.html// becomes /recovery.html/, which matches no file or fallback.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/recovery.html/", "/recovery.html"},       // one trailing slash removed
      {"/recovery.html//", "/index.html"},         // only one
      {"/recovery", "/recovery.html"},             // ".html" fallback
      {"/docs", "/docs/index.html"},               // "/index.html" fallback
      {"/docs/", "/docs/index.html"},
      {"/missing/file.png", "/index.html"},        // final fallback
      {"/index.html?x=1#y", "/index.html"},        // query and fragment play no part
      {"/recovery?x=1", "/recovery.html"},
      {"/icon.png#top", "/icon.png"},
      {"/recovery%3Fx", "/index.html"},            // an encoded "?" is part of the path
      {"/%72ecovery%2Ehtml", "/recovery.html"},    // decoded before the lookup
      {"/a%20b.js", "/a b.js"},
      {"/caf%C3%A9.png", "/caf\xC3\xA9.png"},
      {"/%E9.png", "/\xEF\xBF\xBD.png"},           // invalid UTF-8 becomes U+FFFD
      {"/%zz", "/index.html"},                     // invalid escape stays literal
      {"/icon.png%", "/index.html"},
  };
  for (const auto& [target, key] : cases) {
    const PackedAsset* asset = table.resolve(target);
    ASSERT_NE(asset, nullptr) << target;
    EXPECT_EQ(asset->path, key) << target;
  }
}

TEST(AssetResolution, PercentDecodingReplacesInvalidUtf8PerMaximalSubpart) {
  // Malformed escapes stay literal: %%41 keeps the first % and decodes %41 to A. Each maximal
  // ill-formed UTF-8 subpart becomes one U+FFFD. So the truncated %E2%82 gives one replacement,
  // while %C0%AF gives two because C0 can never start a sequence.
  const std::pair<const char*, const char*> cases[] = {
      {"%41%62", "Ab"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%g1", "%g1"},
      {"%C3%A9", "\xC3\xA9"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},                                      // truncated: one U+FFFD
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                            // overlong
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},             // surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%FFa", "\xEF\xBF\xBD" "a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode_lossy(input), expected) << input;
}

// --- Serving and the policy ------------------------------------------------------------

std::string start_page_policy() {
  // Appended, not "..." + ...: GCC 12's optimiser reports a false overlap in that form.
  std::string policy = "default-src 'self'; script-src 'self'";
  // The table's script hashes follow 'self' directly, each preceded by one space.
  policy += joined(embedded_asset_table().script_hashes());
  policy += "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src";
  // connect-src lists every configured service origin, in order.
  for (auto origin : service_origins()) {
    policy += ' ';
    policy += origin;
  }
  policy += "; object-src 'none'; base-uri 'none'; frame-src 'none'";
  return policy;
}

// The root, the index and an unknown path all serve index.html with exactly two headers. The
// policy must match the rebuilt text exactly, so the start page gains script hashes but no nonce,
// and its style-src stays as configured.
TEST(AssetServing, StartPageCarriesTheScriptHashesAndAnUnchangedStyleSource) {
  const AppContext context = build_generated_context().value();
  for (const char* target : {"/", "/index.html", "/missing/file.png"}) {
    auto served = serve_app_asset(context, target);
    ASSERT_TRUE(served.ok()) << target;
    const AssetResponse& response = served.value();
    EXPECT_EQ(response.mime, "text/html");
    EXPECT_EQ(response.body, asset_text("index.html").value()) << target;
    ASSERT_EQ(response.headers.size(), 2U);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "corvale://localhost");
    EXPECT_EQ(header(response, "Content-Security-Policy"), start_page_policy()) << target;
  }
}

// Three loads must give three different style nonces. Each nonce appears both in the policy and in
// the body in place of the placeholder.
TEST(AssetServing, RecoveryPageGetsOneFreshStyleNonceOnEveryLoad) {
  const AppContext context = build_generated_context().value();
  std::set<std::string> nonces;
  for (int load = 0; load < 3; ++load) {
    auto served = serve_app_asset(context, "/recovery.html");
    ASSERT_TRUE(served.ok());
    const std::string policy = header(served.value(), "Content-Security-Policy");
    const auto style = nonces_in(policy, "style-src");
    ASSERT_EQ(style.size(), 1U) << policy;
    EXPECT_TRUE(nonces_in(policy, "script-src").empty());
    EXPECT_NE(served.value().body.find("nonce=\"" + style[0] + "\""), std::string::npos);
    EXPECT_EQ(served.value().body.find(kStyleNoncePlaceholder), std::string::npos);
    // Matching up to the semicolon shows that nothing, not even a nonce, follows the hashes in
    // script-src.
    EXPECT_NE(policy.find("script-src 'self'" + joined(embedded_asset_table().script_hashes()) + ";"),
              std::string::npos);
    nonces.insert(style[0]);
  }
  EXPECT_EQ(nonces.size(), 3U);
}

TEST(AssetServing, FilesOtherThanPagesGetOnlyTheOriginHeader) {
  const AppContext context = build_generated_context().value();
  auto served = serve_app_asset(context, "/icon.png");
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served.value().mime, "image/png");
  // The body starts with the PNG file signature, so the file is served decoded.
  EXPECT_EQ(served.value().body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Access-Control-Allow-Origin", "corvale://localhost"}};
  EXPECT_EQ(served.value().headers, expected);
}

// Placeholders are replaced in order, each with a new nonce, and the nonces are added to their
// directive in the same order. So the body's first and second style nonces equal style[0] and
// style[1], and unknown placeholder-like text stays as it is.
TEST(AssetServing, EveryPlaceholderOccurrenceGetsItsOwnNonce) {
  const FixtureTable fixture({{"/index.html", "text/html",
                               "<style nonce=\"__CORVALE_STYLE_NONCE__\"></style>"
                               "<script nonce=\"__CORVALE_SCRIPT_NONCE__\"></script>"
                               "<style nonce=\"__CORVALE_STYLE_NONCE__\"></style>__CORVALE_OTHER__"}});
  auto served = serve_asset(fixture.table(), "default-src 'self'; script-src 'self'; style-src 'self'", true, "/");
  ASSERT_TRUE(served.ok());
  const std::string policy = header(served.value(), "Content-Security-Policy");
  const auto script = nonces_in(policy, "script-src");
  const auto style = nonces_in(policy, "style-src");
  ASSERT_EQ(script.size(), 1U);
  ASSERT_EQ(style.size(), 2U);
  EXPECT_NE(style[0], style[1]);
  EXPECT_EQ(served.value().body, "<style nonce=\"" + style[0] + "\"></style><script nonce=\"" + script[0] +
                                     "\"></script><style nonce=\"" + style[1] + "\"></style>__CORVALE_OTHER__");
  for (const auto& nonce : {script[0], style[0], style[1]}) {
    EXPECT_FALSE(nonce.empty());
    // Nonces are non-empty decimal digits; stoull throws on a value too large for an unsigned
    // 64-bit number.
    EXPECT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](char c) { return c >= '0' && c <= '9'; })) << nonce;
    EXPECT_NO_THROW((void)std::stoull(nonce)) << nonce;
  }
}

TEST(AssetServing, PolicyCompositionAddsSelfOnlyWhereSomethingIsAdded) {
  const std::vector<std::string_view> hashes = {"'sha256-A='", "'sha256-B='"};
  const PageHashes page{"/p.html", {}, hashes};  // a page with its own style hashes
  struct Case {
    const char* configured;
    PageNonces nonces;
    const PageHashes* page;
    const char* expected;
  };
  // In the second case script-src gains 'self', then nonce 7, then the table hashes, while
  // style-src gains 'self' and nonce 9.
  const Case cases[] = {
      // Hashes only: 'self' kept once, the list appended; a directive without additions untouched.
      {"script-src 'self'; style-src 'unsafe-inline'", {}, nullptr,
       "script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'unsafe-inline'"},
      // 'self' made present before the additions.
      {"script-src https://x.test; style-src 'unsafe-inline'", {{"7"}, {"9"}}, nullptr,
       "script-src https://x.test 'self' 'nonce-7' 'sha256-A=' 'sha256-B='; "
       "style-src 'unsafe-inline' 'self' 'nonce-9'"},
      // The page's own style hashes go to style-src.
      {"script-src 'self'; style-src 'self'", {}, &page,
       "script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self' 'sha256-A=' 'sha256-B='"},
      // A missing directive is added when it receives something; spacing is normalised.
      {"  default-src 'self' ;img-src data:", {{}, {"5"}}, nullptr,
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self' 'nonce-5'"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_policy(c.configured, c.nonces, hashes, c.page), c.expected);
  // With no nonces, no hashes and no page, nothing is added, so even 'none' directives stay as
  // they are and 'self' is not inserted.
  EXPECT_EQ(compose_policy("script-src 'none'; style-src 'none'", {}, {}, nullptr),
            "script-src 'none'; style-src 'none'");
}

TEST(AssetServing, DamagedDataIsAFailureNotACrash) {
  const std::string good = tools::stored_brotli("hello");
  // Dropping the last byte leaves a stream that ends early.
  const std::string truncated = good.substr(0, good.size() - 1);
  const PackedAsset cases[] = {
      {"/index.html", "text/html", good, 5},       // sanity: decodes
      {"/index.html", "text/html", truncated, 5},  // stream cut short
      {"/index.html", "text/html", good, 4},       // longer than recorded
      {"/index.html", "text/html", good, 6},       // shorter than recorded
      {"/index.html", "text/html", "garbage", 5},
  };
  EXPECT_EQ(decompress_asset(cases[0]).value(), "hello");
  // Each damaged case is served alone from a one-entry table, so the failure can only come from
  // decoding /index.html, and the message names that path.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    const AssetTable table(std::span(&cases[i], 1), {}, {});
    auto served = serve_asset(table, "default-src 'self'", true, "/");
    ASSERT_FALSE(served.ok()) << i;
    EXPECT_EQ(served.error(), "The embedded file /index.html is damaged.");
  }
  // An empty table has no /index.html to fall back to, so serving fails instead of returning a
  // page.
  const AssetTable empty({}, {}, {});
  EXPECT_FALSE(serve_asset(empty, "", true, "/").ok());
}

}  // namespace
}  // namespace corvale
