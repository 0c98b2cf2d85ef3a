/*
 * Keeps the one save in progress and the last finished one in a Downloads value, and checks which
 * window and page may use them. A save goes through begin_active_save, create_temp_save_file,
 * write_save_chunk for each consecutive chunk, then complete_active_save, which moves the
 * temporary file onto the chosen target and records it as finished. Each step after the first
 * finds the save by token and owner and no longer finds it once it has been idle for
 * kSaveIdleLimit. The Guarded wrappers take the lock and answer a failure, unknown or nothing when
 * it cannot be had.
 */
#include "files/save_state.h"

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <utility>

#include "access/app_config.h"
#include "base/url.h"
#include "base/utf8.h"
#include "shell/desktop_shell.h"
#include "shell/shell_store.h"
#include "shell/url_policy.h"

namespace corvale {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The active save

bool is_live(const ActiveSave& save, SteadyTime now) {
  // A `now` at or before the last activity counts as live; otherwise the idle time, cut down to
  // whole seconds, must stay under kSaveIdleLimit, so 59.9 seconds counts as 59.
  if (now <= save.last_activity) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - save.last_activity) < kSaveIdleLimit;
}

bool has_recent_save(const Downloads& downloads, SteadyTime now) {
  return downloads.active && is_live(*downloads.active, now);
}

void drop_active_save(Downloads& downloads) { downloads.active.reset(); }

Status begin_active_save(Downloads& downloads, std::string token, std::string owner, std::uint64_t size,
                         SteadyTime now) {
  if (size > kMaxSaveBytes) return fail(std::string(kSaveTooLarge));
  // Only the same owner's live save blocks a new one; another owner's save, or an idle one, is
  // replaced.
  if (downloads.active && downloads.active->owner == owner && is_live(*downloads.active, now)) {
    return fail(std::string(kFinishCurrentSave));
  }
  downloads.active.reset();  // another page's save, or an expired one: its file goes
  ActiveSave save;
  save.token = std::move(token);
  save.owner = std::move(owner);
  save.last_activity = now;
  save.size = size;
  downloads.active = std::move(save);
  return {};
}

ActiveSave* find_active_save(Downloads& downloads, std::string_view token, std::string_view owner, SteadyTime now) {
  if (!downloads.active) return nullptr;
  ActiveSave& save = *downloads.active;
  if (save.token != token || save.owner != owner || !is_live(save, now)) return nullptr;
  return &save;
}

namespace {

// The file system's limit on one name in bytes for entries of `folder`.
std::size_t name_limit_of(const std::string& folder) {
  // pathconf answers -1 when it cannot tell, and 0 is treated the same, so the build's NAME_MAX
  // stands in.
  long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

// Why a chosen target cannot take a save; nothing when it can.
std::optional<std::string> refuse_target(const std::string& target) {
  const std::string generic(kSaveFailed);
  // The shell store records the path; a path it cannot hold is refused before anything
  // reaches the disk.
  if (!is_storable_path(target)) return generic;
  fs::path path(target);
  // A relative path, or one ending in a separator, has no usable file name.
  if (!path.is_absolute() || !path.has_filename()) return generic;
  std::string name = path.filename().string();
  if (name == "." || name == "..") return generic;
  std::string folder = path.parent_path().string();
  if (folder.empty()) return generic;
  // Checked now, not at the rename after every byte has been sent.
  if (name.size() > name_limit_of(folder)) return std::string(kShorterName);
  struct stat info {};
  // An existing folder at the target is refused; a missing target passes, since lstat then fails.
  if (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return generic;
  return std::nullopt;
}

}  // namespace

Status create_temp_save_file(Downloads& downloads, std::string_view token, std::string_view owner,
                             std::string target, SteadyTime now) {
  ActiveSave* save = find_active_save(downloads, token, owner, now);
  // A save takes one temporary file: a second call for the same save is refused, so its target
  // cannot change once chosen.
  if (save == nullptr || save->temp_file) return fail(std::string(kSaveFailed));
  if (auto refusal = refuse_target(target)) return fail(*refusal);
  // The temporary file sits in the target's own folder, where move_onto later puts the finished
  // file.
  auto temp = TempSaveFile::create_in(fs::path(target).parent_path().string());
  if (!temp) return fail(std::string(kSaveFailed));
  save->temp_file = std::move(temp);
  save->target = std::move(target);
  save->last_activity = now;
  return {};
}

Result<std::uint64_t> write_save_chunk(Downloads& downloads, std::string_view token, std::string_view owner,
                                       std::uint64_t offset, std::span<const std::uint8_t> chunk, SteadyTime now) {
  const Failure refused = fail(std::string(kSaveFailed));
  if (chunk.empty() || chunk.size() > kSaveChunkBytes) return refused;
  ActiveSave* save = find_active_save(downloads, token, owner, now);
  // Chunks come strictly in order: the offset must equal the bytes written so far, so a repeated
  // or skipped chunk is refused.
  if (save == nullptr || offset != save->written) return refused;
  // Bytes the announced size still allows. Example: size 10 with 8 written leaves room 2, so a
  // 3-byte chunk at offset 8 is refused.
  std::uint64_t room = offset > save->size ? 0 : save->size - offset;
  if (chunk.size() > room || !save->temp_file) return refused;
  // Written at the offset itself, so a chunk after a failed one never lands elsewhere.
  if (!save->temp_file->write_at(offset, chunk)) return refused;
  save->written += chunk.size();
  save->last_activity = now;
  return static_cast<std::uint64_t>(chunk.size());
}

Result<std::string> complete_active_save(Downloads& downloads, std::string_view token, std::string_view owner,
                                         SteadyTime now) {
  const Failure refused = fail(std::string(kSaveFailed));
  ActiveSave* found = find_active_save(downloads, token, owner, now);
  // Every announced byte must have arrived; a save of size 0 completes with no chunk written once
  // its temporary file exists.
  if (found == nullptr || found->written != found->size || !found->temp_file || !found->target) return refused;
  if (!found->temp_file->flush()) return refused;
  // The save leaves `active` before the move, so after a failed move it is gone too and cannot be
  // completed again.
  ActiveSave save = std::move(*downloads.active);
  downloads.active.reset();
  if (auto moved = std::move(*save.temp_file).move_onto(*save.target); !moved) return refused;
  // Only the last finished save is kept; each completion replaces the one before.
  downloads.finished = FinishedSave{save.token, save.owner, *save.target};
  return *save.target;
}

bool discard_matching_save(Downloads& downloads, std::string_view token, std::string_view owner) {
  if (!downloads.active || downloads.active->token != token || downloads.active->owner != owner) return false;
  downloads.active.reset();
  return true;
}

Result<std::string> find_finished_save(const Downloads& downloads, std::string_view token, std::string_view owner) {
  if (!downloads.finished || downloads.finished->token != token || downloads.finished->owner != owner) {
    return fail(std::string(kSaveFailed));
  }
  return downloads.finished->path;
}

// Matches the token alone, not the owner, and ignores whether the save is still live.
bool abort_active_save(Downloads& downloads, const std::string& id) {
  if (!downloads.active || downloads.active->token != id) return false;
  downloads.active.reset();
  return true;
}

Result<std::string> last_finished_save_path(Guarded<Downloads>& downloads) {
  auto held = downloads.lock();
  if (!held) return fail(std::string(kSaveFailed));
  if (!(*held)->finished) return fail(std::string(kNoSaveYet));
  return (*held)->finished->path;
}

void discard_active_save_on_exit(Guarded<Downloads>& downloads) {
  if (auto held = downloads.lock()) {
    drop_active_save(**held);
    return;
  }
  // A poisoned state can no longer be reached; its temporary file must still go.
  delete_every_live_temp_file();
}

SaveActivity save_activity(Guarded<Downloads>& downloads) {
  auto held = downloads.lock();
  if (!held) return SaveActivity::unknown;
  return has_recent_save(**held, std::chrono::steady_clock::now()) ? SaveActivity::recent : SaveActivity::none;
}

std::optional<bool> abort_save_by_id(Guarded<Downloads>& downloads, const std::string& id) {
  auto held = downloads.lock();
  if (!held) return std::nullopt;
  return abort_active_save(**held, id);
}

// ---------------------------------------------------------------------------------------
// Caller check

Result<std::string> require_main_window(std::string_view window_label, const std::optional<std::string>& page_url) {
  const Failure refused = fail(std::string(kSaveFailed));
  if (!page_url) return refused;
  auto url = parse_url(*page_url);
  if (!url || window_label != kMainWindowLabel || !is_maker_site_url(*url)) return refused;
  // The owner is the page URL without its fragment, so two pages differing only after "#" own the
  // same save.
  return url->serialize_without_fragment();
}

Result<std::string> require_main_window(const CommandCall& call) {
  if (!call.window) return fail(std::string(kSaveFailed));
  return require_main_window(call.window->label(), call.page_url);
}

// The same check as require_main_window, keeping its failure but not the owner.
Status service_page_owner(const CommandCall& call) {
  if (auto owner = require_main_window(call); !owner) return fail(owner.error());
  return {};
}

// Once the row's check has accepted the call this cannot fail; if it did, the throw would
// answer the row's failure sentence, the same as the check's.
std::string save_owner_of(const CommandCall& call) { return require_main_window(call).value(); }

}  // namespace corvale
