/*
 * Keeps the main window's zoom and the guide's reading size, reading them from a small JSON file
 * and writing them back. At start-up, load_comfort_preferences fills the guarded Comfort state
 * from the file and applies the zoom; after that, the state alone answers desktop_comfort_state.
 * desktop_set_comfort validates a new record, writes it to a temporary file, posts the zoom,
 * commits the file, and only then updates the state. Parsing is strict in both paths, file bytes
 * and bridge argument, but neither path checks the allowed sizes; comfort_preferences_valid does
 * that separately.
 */
#include "tools/comfort.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/strict_json.h"
#include "shell/callers.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// The only sizes a record may hold; 100 is in both lists, so the default record is valid.
constexpr std::array<std::uint16_t, 6> kZoomSizes{80, 90, 100, 110, 125, 150};
constexpr std::array<std::uint16_t, 3> kReadingSizes{100, 115, 130};
// The largest value a std::uint16_t can hold.
constexpr std::uint64_t kMaxPercent = 65535;

constexpr std::string_view kChooseShownSize = "Choose one of the display sizes shown.";
constexpr std::string_view kReadFailed = "Could not read your display preferences.";
constexpr std::string_view kChangeFailed = "Could not change your display preferences.";
constexpr std::string_view kSaveFailed = "Could not save your display preferences.";
constexpr std::string_view kZoomFailed = "Could not change the interface size.";
constexpr std::string_view kMoveFailed = "Could not save your display preferences. Please try again.";


// Uses the same member names as the file, so a page sees the shape it stores.
Json to_json(const ComfortPreferences& preferences) {
  return Json{{"zoom", preferences.zoom}, {"reading", preferences.reading}};
}

// A percentage becomes a web view factor, e.g. 125 gives 1.25.
double zoom_factor(std::uint16_t zoom) { return static_cast<double>(zoom) / 100.0; }

// A zoom request from a task: carried out on the main thread, not awaited. False only
// when the event loop has ended.
bool request_zoom(Runtime& runtime, std::shared_ptr<AppWindow> window, std::uint16_t zoom) {
  // The window pointer is moved into the closure and keeps the window object alive until it runs;
  // the set_zoom result is dropped.
  return runtime.post_to_main([window = std::move(window), zoom] { (void)window->set_zoom(zoom_factor(zoom)); });
}

std::optional<fs::path> comfort_file(const AppConfig& config) {
  // With no application-data folder there is no file: loading falls back to defaults and saving
  // refuses.
  auto folder = app_data_dir(config.identifier);
  if (!folder) return std::nullopt;
  return *folder / kComfortFileName;
}

// Whole numbers from 0 to 65,535 only: fractions, exponents, signs and strings refuse.
std::optional<std::uint16_t> percent_of(const JsonValue& value) {
  auto number = value.as_u64();
  // A value over the limit is refused rather than cast, so 65536 never wraps to 0.
  if (!number || *number > kMaxPercent) return std::nullopt;
  return static_cast<std::uint16_t>(*number);
}

}  // namespace

bool comfort_preferences_valid(const ComfortPreferences& preferences) {
  // Both members must be listed: {125, 115} passes, while {125, 120} fails as a whole.
  return std::find(kZoomSizes.begin(), kZoomSizes.end(), preferences.zoom) != kZoomSizes.end() &&
         std::find(kReadingSizes.begin(), kReadingSizes.end(), preferences.reading) != kReadingSizes.end();
}

std::string encode_comfort_preferences(const ComfortPreferences& preferences) {
  // The values are unsigned, so to_string gives digits only, and the output is exactly what
  // decode_comfort_file accepts.
  return "{\"zoom\":" + std::to_string(preferences.zoom) + ",\"reading\":" + std::to_string(preferences.reading) +
         "}";
}

std::optional<ComfortPreferences> decode_comfort_file(std::string_view bytes) {
  auto parsed = parse_strict_json(bytes, 2);
  // A top-level array, string or number is refused.
  if (!parsed || parsed->type != JsonValue::Type::object) return std::nullopt;
  ComfortPreferences preferences;
  bool seen_zoom = false;
  bool seen_reading = false;
  for (const JsonMember& member : parsed->members) {
    bool is_zoom = member.key == "zoom";
    // Any other key rejects the whole file.
    if (!is_zoom && member.key != "reading") return std::nullopt;
    // Points at the flag for this key, so a second "zoom" or "reading" is refused instead of
    // overwriting the first.
    bool& seen = is_zoom ? seen_zoom : seen_reading;
    if (seen) return std::nullopt;
    seen = true;
    auto percent = percent_of(member.value);
    if (!percent) return std::nullopt;
    (is_zoom ? preferences.zoom : preferences.reading) = *percent;
  }
  // Members that are absent keep 100, so "{}" decodes to 100 and 100.
  return preferences;
}

Result<ComfortPreferences> comfort_preferences_from_json(const Json& value) {
  if (!value.is_object()) return fail(invalid_type_text(value, "struct ComfortPreferences"));
  ComfortPreferences preferences;
  // As in the file decoder, members that are absent keep their default of 100.
  for (const auto& [key, member] : value.items()) {
    if (key != "zoom" && key != "reading") return fail("unknown field `" + key + "`, expected `zoom` or `reading`");
    // Floating values such as 100.0 are refused here, before any range test.
    if (!member.is_number_integer()) return fail(invalid_type_text(member, "u16"));
    // Negative integers, e.g. -1, get the expected-u16 text.
    if (!member.is_number_unsigned() && member.get<std::int64_t>() < 0) {
      return fail("invalid value: integer `" + member.dump() + "`, expected u16");
    }
    // Only non-negative values reach this check, so reading as uint64 cannot wrap; e.g. 70000 is
    // refused.
    if (member.get<std::uint64_t>() > kMaxPercent) {
      return fail("invalid value: integer `" + member.dump() + "`, expected u16");
    }
    (key == "zoom" ? preferences.zoom : preferences.reading) = member.get<std::uint16_t>();
  }
  return preferences;
}

ArgCheck comfort_preferences_check() {
  // No text means the argument passed; the command body parses the argument again to get the
  // record.
  return [](const Json& value) -> std::optional<std::string> {
    auto preferences = comfort_preferences_from_json(value);
    if (preferences) return std::nullopt;
    return preferences.error();
  };
}

ComfortPreferences read_comfort_file(const fs::path& file) {
  // Only the string alternative holds bytes; any other alternative, a file read failure of any
  // kind, gives the defaults.
  FileRead read = read_settings_file(file, kComfortFileMaxBytes);
  const auto* bytes = std::get_if<std::string>(&read);
  if (bytes == nullptr) return {};
  // Decoding accepts any u16, so {"zoom":125,"reading":120} decodes but then fails validity and
  // gives 100 and 100, not 125 and 100.
  auto stored = decode_comfort_file(*bytes);
  // One size outside its list resets both.
  if (!stored || !comfort_preferences_valid(*stored)) return {};
  return *stored;
}

void load_comfort_preferences(ComfortDeps& deps, AppWindow& main) {
  // A poisoned state is left as it is; the zoom is applied all the same.
  if (auto comfort = deps.comfort.lock()) {
    // No folder stores the defaults.
    auto file = comfort_file(deps.config);
    (*comfort)->preferences = file ? read_comfort_file(*file) : ComfortPreferences{};
  }
  apply_comfort_zoom(deps, main);
}

void apply_comfort_zoom(ComfortDeps& deps, AppWindow& window) {
  // Runs at every page load; any window other than the main one returns at once.
  if (window.label() != kMainWindowLabel) return;
  std::uint16_t zoom = 100;
  // A state that cannot be locked leaves the zoom at 100.
  if (auto comfort = deps.comfort.lock()) zoom = (*comfort)->preferences.zoom;
  (void)window.set_zoom(zoom_factor(zoom));
}

Reply desktop_comfort_state(ComfortDeps& deps) {
  // A state that cannot be locked gives kReadFailed instead of guessing the defaults.
  auto comfort = deps.comfort.lock();
  if (!comfort) return refuse(kReadFailed);
  return to_json((*comfort)->preferences);
}

// The file is replaced only once the zoom request is on its way, and the state changes
// only once the file holds the new values: state and file never disagree.
Reply desktop_set_comfort(ComfortDeps& deps, const CommandCall& call, const ComfortPreferences& wanted) {
  // Sizes are checked before the lock is taken, so e.g. zoom 120 is refused without touching the
  // state or the file.
  if (!comfort_preferences_valid(wanted)) return refuse(kChooseShownSize);
  // The lock is kept until return, so the zoom used to roll back below is the one in force before
  // this call.
  auto comfort = deps.comfort.lock();
  if (!comfort) return refuse(kChangeFailed);

  auto file = comfort_file(deps.config);
  if (!file) return refuse(kSaveFailed);
  // Writes the new bytes to a temporary file beside the target; the target itself is unchanged
  // until commit.
  auto pending = PendingReplacement::prepare(*file, kComfortTempPrefix, encode_comfort_preferences(wanted));
  if (!pending) return refuse(kSaveFailed);
  // When the zoom cannot be posted, the pending file is never committed, so neither the file nor
  // the state changes.
  if (!request_zoom(deps.runtime, call.window, wanted.zoom)) return refuse(kZoomFailed);
  // If the move fails after the new zoom was posted, the old zoom is posted again and the state is
  // not touched.
  if (!pending->commit()) {
    (void)request_zoom(deps.runtime, call.window, (*comfort)->preferences.zoom);
    return refuse(kMoveFailed);
  }
  (*comfort)->preferences = wanted;
  return to_json(wanted);
}

std::vector<CommandRow> comfort_commands(ComfortDeps& deps) {
  return {
      {.name = "desktop_set_comfort", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"preferences", comfort_preferences_check()}}, .failure = kChangeFailed,
       .body = [&deps](const CommandCall& call, const Json& args) -> Reply {
         // The row's check has already run this parse, so a failure here is answered as a size
         // outside the shown ones.
         auto wanted = comfort_preferences_from_json(args.at("preferences"));
         if (!wanted) return refuse(kChooseShownSize);
         return desktop_set_comfort(deps, call, wanted.value());
       }},
      {.name = "desktop_comfort_state", .runs = RunsOn::task, .callers = main_window_page, .failure = kReadFailed,
       .body = [&deps](const CommandCall&, const Json&) -> Reply { return desktop_comfort_state(deps); }},
  };
}

}  // namespace corvale
