// The state of saves: the one active save of the whole application and the last finished
// one, behind the `Downloads` lock, and the caller check every save command makes.
//
// The operations on a `Downloads&` expect the caller to hold its lock, call one
// operation and release it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "bridge/command.h"
#include "files/temp_file.h"

namespace corvale {

// What the shell core asks of the saves (SaveLink, shell/desktop_shell.h).
enum class SaveActivity;

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::uint64_t kMaxSaveBytes = 2'147'483'648;  // 2 GiB, itself allowed
inline constexpr std::size_t kSaveChunkBytes = 65'536;
inline constexpr std::chrono::seconds kSaveIdleLimit{300};

inline constexpr std::string_view kSaveFailed = "Could not save this file. Please try again.";
inline constexpr std::string_view kShorterName = "Choose a shorter file name.";
inline constexpr std::string_view kSaveTooLarge =
    "This file is too large to save in the app. Use your browser for this download.";
inline constexpr std::string_view kFinishCurrentSave = "Finish the current save before starting another.";
inline constexpr std::string_view kNoSaveYet = "Save a file first, then you can find it here.";

// How long the save dialog's answer is awaited; tests shorten it.
struct SaveTimings {
  std::chrono::milliseconds dialog_wait{std::chrono::seconds(300)};
};

// A save between its ticket and its end. Its token is also the id of its remembered
// download. `target` and `temp_file` are both absent or both present.
struct ActiveSave {
  std::string token;
  std::string owner;  // the page address that began the save, without fragment
  std::optional<std::string> target;
  SteadyTime last_activity{};
  std::optional<TempSaveFile> temp_file;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
};

struct FinishedSave {
  std::string token;
  std::string owner;
  std::string path;
};

struct Downloads {
  std::optional<ActiveSave> active;
  std::optional<FinishedSave> finished;  // the last save completed in this run
  SaveTimings timings;
};

// ---------------------------------------------------------------------------------------
// The active save (caller holds the Downloads lock)

// Live while fewer than 300 whole seconds have passed since the last activity; a clock
// reading before it counts as no time passed.
bool is_live(const ActiveSave& save, SteadyTime now);

// Whether the active save, of any page, is live: the close protocol counts it as work.
bool has_recent_save(const Downloads& downloads, SteadyTime now);

// Drops the active save whatever its page: its temporary file is deleted.
void drop_active_save(Downloads& downloads);

// Reserves the one active save. Refuses a size above 2 GiB and a second live save of the
// same page; a save of another page (or an expired one) is replaced and discarded.
Status begin_active_save(Downloads& downloads, std::string token, std::string owner, std::uint64_t size,
                         SteadyTime now = std::chrono::steady_clock::now());

// The live active save with this token and owner; nullptr otherwise. Changes nothing.
ActiveSave* find_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                             SteadyTime now = std::chrono::steady_clock::now());

// Records the chosen target and creates the temporary file beside it. The target must be
// an absolute path of valid UTF-8 with a file name within the folder's name limit in
// bytes ("Choose a shorter file name." otherwise), and must not be a folder.
Status create_temp_save_file(Downloads& downloads, std::string_view token, std::string_view owner,
                             std::string target, SteadyTime now = std::chrono::steady_clock::now());

// Appends one chunk (1 to 65,536 bytes) at exactly the save's `written` offset, within its
// announced size. Returns the chunk's length.
Result<std::uint64_t> write_save_chunk(Downloads& downloads, std::string_view token, std::string_view owner,
                                       std::uint64_t offset, std::span<const std::uint8_t> chunk,
                                       SteadyTime now = std::chrono::steady_clock::now());

// Once every byte arrived: flushes, takes the save out (whatever follows) and moves the
// temporary file onto the target. Returns the target, now the last finished save.
Result<std::string> complete_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                                         SteadyTime now = std::chrono::steady_clock::now());

// Discards the active save when both token and owner match, live or not.
bool discard_matching_save(Downloads& downloads, std::string_view token, std::string_view owner);

// The path of the last finished save when its token and owner match.
Result<std::string> find_finished_save(const Downloads& downloads, std::string_view token, std::string_view owner);

// Discards the active save whose token is `id` (owner and age play no part).
bool abort_active_save(Downloads& downloads, const std::string& id);

// Takes the lock itself: the last finished save's path, of any page.
Result<std::string> last_finished_save_path(Guarded<Downloads>& downloads);

// The application is closing, its main window is gone or the process is ending: the
// active save is dropped and its temporary file deleted, even when the lock is poisoned.
void discard_active_save_on_exit(Guarded<Downloads>& downloads);

// For the shell core: whether the active save has had activity within 300 seconds.
SaveActivity save_activity(Guarded<Downloads>& downloads);
// For the shell core: abort_active_save under the lock; nothing when it is poisoned.
std::optional<bool> abort_save_by_id(Guarded<Downloads>& downloads, const std::string& id);

// ---------------------------------------------------------------------------------------
// The caller check of every save command

// The owner of the caller's saves: the page address without its fragment, when the window
// is `main` and the page is on the hosted service; the generic sentence otherwise.
Result<std::string> require_main_window(std::string_view window_label, const std::optional<std::string>& page_url);
Result<std::string> require_main_window(const CommandCall& call);
// The check of the save commands' rows (CommandRow::callers).
Status service_page_owner(const CommandCall& call);
// The owner of a call that its row's check accepted.
std::string save_owner_of(const CommandCall& call);

}  // namespace corvale
