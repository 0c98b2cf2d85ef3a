#include "files/files.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "base/url.h"
#include "base/utf8.h"
#include "files/drag_out.h"
#include "shell/desktop_shell.h"
#include "shell/shell_store.h"
#include "shell/taskbar.h"

namespace corvale {

namespace {

namespace fs = std::filesystem;

}  // namespace

// ---------------------------------------------------------------------------------------
// Showing and opening saved files

Status reveal_finished_save(DesktopServices& services, const std::string& path) {
  if (!services.reveal_in_file_manager(path)) {
    return fail("Could not open this folder. You can find the file at the location shown.");
  }
  return {};
}

Status reveal_last_save(DesktopServices& services, const std::string& path) {
  if (!services.reveal_in_file_manager(path)) return fail("Could not open this folder.");
  return {};
}

// ---------------------------------------------------------------------------------------
// The save dialog

namespace {

bool is_existing_folder(const std::optional<std::string>& folder) {
  std::error_code error;
  return folder && fs::path(*folder).is_absolute() && fs::is_directory(*folder, error);
}

// The last fallback of the start folder: the user's Downloads folder; where the desktop
// sets none up, the home folder's "Downloads" when it exists, else the home folder itself.
// Never nothing while there is a home: the dialog would then open in the working folder.
std::optional<std::string> downloads_or_home(DesktopServices& services) {
  if (auto downloads = services.known_folder(KnownFolder::downloads); is_existing_folder(downloads)) return downloads;
  auto home = services.known_folder(KnownFolder::home);
  if (!is_existing_folder(home)) return std::nullopt;
  std::optional<std::string> inside = (fs::path(*home) / "Downloads").string();
  return is_existing_folder(inside) ? inside : home;
}

}  // namespace

std::optional<std::string> save_dialog_start_folder(FilesDeps& deps, const std::string& name) {
  auto downloads_folder = downloads_or_home(deps.services);
  if (deps.favourite_folder) {
    if (auto favourite = deps.favourite_folder(name)) return favourite;
  }
  auto shell = deps.shell.lock();
  if (!shell) return std::nullopt;
  return default_save_folder((*shell)->store, downloads_folder);
}

namespace {

// Shows the save dialog from the main thread and waits here, holding no lock, at most
// `limit` for its answer. A dialog still open when the wait ends without an answer (the
// limit, the app's end) is closed, so it cannot hand a path to anyone later.
MainWait<FileDialogAnswer> ask_save_dialog(Runtime& runtime, Dialogs& dialogs, std::shared_ptr<AppWindow> window,
                                           FileDialogRequest request, std::chrono::milliseconds limit) {
  return runtime.await_main<FileDialogAnswer>(
      [&dialogs, window = std::move(window), request = std::move(request)](MainReply<FileDialogAnswer> answer) {
        return closing(dialogs.show_save_dialog(window.get(), request, std::move(answer)));
      },
      limit);
}

// The dialog's answer as a local path: a path as it is, a file URL of this machine
// decoded. A file URL of another host has no local path here.
std::optional<std::string> local_path_of_answer(const std::string& answer) {
  if (answer.starts_with('/')) return answer;
  auto url = parse_url(answer);
  if (!url || url->scheme != "file" || (url->host && !url->host->empty() && *url->host != "localhost")) {
    return std::nullopt;
  }
  std::string path = percent_decode(url->path);
  if (!path.starts_with('/') || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// ---------------------------------------------------------------------------------------
// Command bodies

// `interrupted`: the app ended while the dialog was open.
enum class Prepared { prepared, no_file_chosen, failed, interrupted };

struct PrepareOutcome {
  Prepared kind = Prepared::failed;
  std::string message;  // for `failed` and `interrupted`
};

PrepareOutcome failed_with(std::string_view message) { return {Prepared::failed, std::string(message)}; }

// On the blocking pool: the dialog, the caller's second check, the temporary file and
// the record's path.
PrepareOutcome prepare_save_target(FilesDeps& deps, const std::shared_ptr<AppWindow>& window, const std::string& name,
                                   const std::string& token, const std::string& owner, SaveTimings timings) {
  FileDialogRequest request{std::string(kSaveDialogTitle), save_dialog_start_folder(deps, name), name};
  auto dialog = ask_save_dialog(deps.runtime, deps.dialogs, window, std::move(request), timings.dialog_wait);
  if (dialog.end == MainWaitEnd::loop_ended) return {Prepared::interrupted, std::string(kSaveFailed)};
  // No answer in time, or the dialog service let the callback go unanswered.
  if (!dialog.answer) return failed_with(kSaveFailed);
  const FileDialogAnswer& answer = *dialog.answer;
  if (!answer.ok()) return failed_with(kSaveFailed);
  if (!answer.value()) return {Prepared::no_file_chosen, {}};

  // The page may have navigated while the dialog was open.
  auto again = require_main_window(window->label(), window->current_url());
  if (!again) return failed_with(again.error());
  if (again.value() != owner) return failed_with(kSaveFailed);
  auto target = local_path_of_answer(*answer.value());
  if (!target) return failed_with(kSaveFailed);
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return failed_with(kSaveFailed);
    if (auto created = create_temp_save_file(**downloads, token, owner, *target); !created) {
      return failed_with(created.error());
    }
  }
  if (auto shell = deps.shell.lock()) set_download_path(**shell, token, *target);
  return {Prepared::prepared, {}};
}

// The record of a save that was not prepared. One that the app's end broke off reads as
// every save that a close interrupts.
DownloadStatus status_after(Prepared kind) {
  switch (kind) {
    case Prepared::no_file_chosen: return DownloadStatus::cancelled;
    case Prepared::interrupted: return DownloadStatus::interrupted;
    case Prepared::prepared:
    case Prepared::failed: break;
  }
  return DownloadStatus::failed;
}

// After the dialog's task, on a worker: a save that was not prepared is dropped again,
// if it is still this call's, and its record says why.
Reply end_begin_download(FilesDeps& deps, const std::string& token, const std::string& owner,
                         const PrepareOutcome& outcome) {
  if (outcome.kind == Prepared::prepared) return Json{{"token", token}, {"chunkBytes", kSaveChunkBytes}};
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return refuse(kSaveFailed);
    // Only this call's save: a newer save of another page may have replaced it.
    discard_matching_save(**downloads, token, owner);
  }
  bool chosen_none = outcome.kind == Prepared::no_file_chosen;
  if (auto shell = deps.shell.lock()) set_download_status(**shell, token, status_after(outcome.kind));
  if (chosen_none) return Json(nullptr);
  return Rejection{outcome.message};
}

Answer begin_download(FilesDeps& deps, const CommandCall& call, const Json& args) {
  const std::string owner = save_owner_of(call);
  auto name = sanitize_download_name(args.at("name").get_ref<const std::string&>());
  if (!name) return refuse(name);
  auto size = args.at("size").get<std::uint64_t>();
  std::string token = new_save_token();

  SaveTimings timings;
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return refuse(kSaveFailed);
    if (auto begun = begin_active_save(**downloads, token, owner, size); !begun) {
      return refuse(begun);
    }
    timings = (*downloads)->timings;
  }
  if (auto shell = deps.shell.lock()) record_download_start(**shell, token, name.value(), size, owner);

  // The dialog holds a blocking thread while the user chooses; this worker goes on.
  return Answer::after_blocking(
      failed_with(kSaveFailed),
      [&deps, window = call.window, cleaned = name.value(), token, owner, timings] {
        return prepare_save_target(deps, window, cleaned, token, owner, timings);
      },
      [&deps, token, owner](const PrepareOutcome& outcome) {
        return end_begin_download(deps, token, owner, outcome);
      });
}

// On the writer: the chunk to disk, straight from where the call holds it, then the
// record's count, in memory only.
Result<std::uint64_t> write_save_chunk_task(FilesDeps& deps, const std::string& token, const std::string& owner,
                                            std::span<const std::uint8_t> chunk, std::uint64_t offset) {
  Result<std::uint64_t> written = fail(std::string(kSaveFailed));
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return written;
    written = write_save_chunk(**downloads, token, owner, offset, chunk);
  }
  if (!written) return written;
  if (auto shell = deps.shell.lock()) set_download_written((*shell)->store, token, offset + written.value());
  return written;
}

Reply write_download(FilesDeps& deps, const CommandCall& call, const Json& /*args*/) {
  const Rejection refused{std::string(kSaveFailed)};
  const std::string owner = save_owner_of(call);
  auto token = read_save_token(call.headers);
  if (!token) return refused;
  auto offset = read_save_offset(call.headers);
  if (!offset) return refused;
  auto body = raw_body_of(call);
  if (!body || body->empty() || body->size() > kSaveChunkBytes) return refused;

  auto written = write_save_chunk_task(deps, *token, owner, *body, *offset);
  deps.taskbar.refresh();
  if (!written) return refuse(written);
  return Json(written.value());
}

// On the writer: the flush and the move into place, then the record.
Result<Json> finish_save_task(FilesDeps& deps, const std::string& token, const std::string& owner) {
  Result<std::string> completed = fail(std::string(kSaveFailed));
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return fail(std::string(kSaveFailed));
    completed = complete_active_save(**downloads, token, owner);
  }
  if (!completed) return fail(completed.error());
  const std::string& path = completed.value();
  if (auto shell = deps.shell.lock()) {
    set_download_path(**shell, token, path);
    set_download_status(**shell, token, DownloadStatus::complete);
  }
  bool can_open = can_open_saved_file(path);
  fs::path saved(path);
  return Json{{"token", token},
              {"name", utf8_lossy(saved.filename().string())},
              {"folder", utf8_lossy(saved.parent_path().string())},
              {"canOpen", can_open}};
}

Reply finish_download(FilesDeps& deps, const CommandCall& call, const Json& args) {
  const std::string owner = save_owner_of(call);
  std::string token = args.at("token").get<std::string>();
  auto saved = finish_save_task(deps, token, owner);
  deps.taskbar.refresh();
  if (!saved) return refuse(saved);
  deps.taskbar.notify_file_saved();
  return saved.value();
}

Reply cancel_download(FilesDeps& deps, const CommandCall& call, const Json& args) {
  const std::string owner = save_owner_of(call);
  std::string token = args.at("token").get<std::string>();
  bool failed = args.contains("failed") && args.at("failed").get<bool>();
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return refuse(kSaveFailed);
    // The token alone names the save: the page that holds it may have changed its
    // address since (an in-page route change) and still ends its own save.
    abort_active_save(**downloads, token);
  }
  if (auto shell = deps.shell.lock()) {
    end_saving_download(**shell, token, failed ? DownloadStatus::failed : DownloadStatus::cancelled);
  }
  deps.taskbar.refresh();
  return Json(nullptr);
}

Answer reveal_download(FilesDeps& deps, const CommandCall& call, const Json& args) {
  const std::string owner = save_owner_of(call);
  std::string path;
  {
    auto downloads = deps.downloads.lock();
    if (!downloads) return refuse(kSaveFailed);
    auto found = find_finished_save(**downloads, args.at("token").get_ref<const std::string&>(), owner);
    if (!found) return refuse(found);
    path = found.value();
  }
  DesktopServices& services = deps.services;
  return Answer::after_blocking(
      Status(fail(std::string(kSaveFailed))), [&services, path] { return reveal_finished_save(services, path); },
      [](const Status& shown) -> Reply {
        if (!shown) return refuse(shown);
        return Json(nullptr);
      });
}

}  // namespace

std::vector<CommandRow> files_commands(FilesDeps& deps) {
  const bool optional = true;
  auto body = [&deps](auto run) {
    return [&deps, run](const CommandCall& call, const Json& args) -> Answer { return run(deps, call, args); };
  };
  return {
      {.name = "begin_download", .runs = RunsOn::task, .callers = service_page_owner,
       .args = {{"name", check_string}, {"size", check_u64}}, .failure = kSaveFailed, .body = body(begin_download)},
      // The chunks of a save and its finish run on the one writer, in the order they came.
      {.name = "write_download", .runs = RunsOn::writer, .callers = service_page_owner, .raw_body = true,
       .failure = kSaveFailed, .body = body(write_download)},
      {.name = "finish_download", .runs = RunsOn::writer, .callers = service_page_owner,
       .args = {{"token", check_string}}, .failure = kSaveFailed, .body = body(finish_download)},
      {.name = "cancel_download", .runs = RunsOn::task, .callers = service_page_owner,
       .args = {{"token", check_string}, {"failed", check_bool, optional}}, .failure = kSaveFailed,
       .body = body(cancel_download)},
      {.name = "reveal_download", .runs = RunsOn::task, .callers = service_page_owner,
       .args = {{"token", check_string}}, .failure = kSaveFailed, .body = body(reveal_download)},
      {.name = "desktop_drag_file", .runs = RunsOn::task, .callers = main_window_page, .args = {{"id", check_string}},
       .failure = "Could not drag this file. Use Show in folder instead.",
       .body = [&deps](const CommandCall& call, const Json& args) {
         return drag_saved_file(DragOutDeps{deps.runtime, deps.shell, deps.drag}, call,
                                args.at("id").get<std::string>());
       }},
  };
}

}  // namespace corvale
