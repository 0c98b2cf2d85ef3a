#include "files/engine_downloads.h"

#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <utility>

#include "files/save_names.h"
#include "files/save_state.h"
#include "files/temp_file.h"
#include "shell/desktop_shell.h"
#include "shell/taskbar.h"

namespace corvale {

struct EngineDownloads::Save {
  std::string id;
  std::shared_ptr<EngineDownload> download;
  std::shared_ptr<OpenDialog> dialog;  // while the user chooses
  std::optional<TempSaveFile> temp;    // while the engine writes
  std::string target;
  bool target_existed = false;  // the dialog asked before replacing it
  bool cancelled = false;       // the app stopped it
};

namespace {

// The engine's proposal cleaned like a page's; one the file system cannot take, or one
// too long to clean, becomes the default name.
std::string proposed_name(const std::string& suggested) {
  auto name = sanitize_download_name(suggested);
  if (!name || name.value().size() > static_cast<std::size_t>(NAME_MAX)) name = sanitize_download_name("");
  return std::move(name.value());
}

bool exists_without_following(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

EngineDownloads::~EngineDownloads() { cancel_all(); }

void EngineDownloads::take(AppWindow& window, std::shared_ptr<EngineDownload> download) {
  // The page that shows now is the one the download came from: frames cannot download
  // (the engine's policy and the page's link guard stop them), and the main window shows
  // only the service and the app's own pages.
  auto owner = require_main_window(window.label(), window.current_url());
  if (!owner) {
    download->cancel();
    return;
  }
  auto save = std::make_shared<Save>();
  save->id = new_save_token();
  save->download = std::move(download);
  std::string name = proposed_name(save->download->suggested_name());
  if (auto shell = deps_.shell.lock()) {
    record_download_beside(**shell, save->id, name, save->download->expected_size(), owner.value());
  }
  saves_[save->id] = save;
  running_ = saves_.size();
  deps_.taskbar.refresh();

  FileDialogRequest request{std::string(kSaveDialogTitle), save_dialog_start_folder(deps_, name), name};
  std::weak_ptr<Save> weak = save;
  save->dialog = deps_.dialogs.show_save_dialog(&window, request, [this, weak](FileDialogAnswer answer) {
    if (auto held = weak.lock()) on_answer(held, std::move(answer));
  });
}

void EngineDownloads::on_answer(const std::shared_ptr<Save>& save, FileDialogAnswer answer) {
  save->dialog.reset();
  if (save->cancelled) return;
  if (!answer.ok()) return end(save, DownloadStatus::failed);
  if (!answer.value()) return end(save, DownloadStatus::cancelled);
  const std::string& target = *answer.value();
  const auto folder = std::filesystem::path(target).parent_path();
  if (!target.starts_with('/') || folder.empty() || !is_storable_path(target)) {
    return end(save, DownloadStatus::failed);
  }
  save->temp = TempSaveFile::create_in(folder.string());
  if (!save->temp) return end(save, DownloadStatus::failed);
  save->target = target;
  save->target_existed = exists_without_following(target);
  if (auto shell = deps_.shell.lock()) set_download_path(**shell, save->id, target);

  std::weak_ptr<Save> weak = save;
  save->download->write_to(
      save->temp->path(),
      [this, weak](std::uint64_t received) {
        if (auto held = weak.lock()) on_progress(*held, received);
      },
      [this, weak](bool finished) {
        if (auto held = weak.lock()) on_done(held, finished);
      });
}

void EngineDownloads::on_progress(const Save& save, std::uint64_t received) {
  if (auto shell = deps_.shell.lock()) set_download_written((*shell)->store, save.id, received);
  deps_.taskbar.refresh();
}

// The file takes the chosen name only now, and only whole: the engine finished, and the
// file holds exactly the length that the response announced, if it announced one (the
// engine's word alone does not prove that a cut connection was not taken for the end).
// A name that was free when the user chose it must still be free: a file that appeared
// there since is not the user's to replace.
void EngineDownloads::on_done(const std::shared_ptr<Save>& save, bool finished) {
  if (save->cancelled) return;
  const std::optional<std::uint64_t> size = finished && save->temp ? save->temp->flush_by_path() : std::nullopt;
  const std::uint64_t announced = save->download->expected_size();
  if (!size || (announced != 0 && *size != announced)) return end(save, DownloadStatus::failed);
  TempSaveFile temp = std::move(*save->temp);
  save->temp.reset();
  Status moved = save->target_existed ? std::move(temp).move_onto(save->target)
                                      : std::move(temp).move_to_free_name(save->target);
  if (!moved) return end(save, DownloadStatus::failed);
  end(save, DownloadStatus::complete);
  deps_.taskbar.notify_file_saved();
}

void EngineDownloads::end(const std::shared_ptr<Save>& save, DownloadStatus status) {
  if (status != DownloadStatus::complete) save->download->cancel();
  save->temp.reset();  // deletes a temporary file that is left
  if (auto shell = deps_.shell.lock()) set_download_status(**shell, save->id, status);
  saves_.erase(save->id);
  running_ = saves_.size();
  deps_.taskbar.refresh();
}

void EngineDownloads::stop(Save& save, DownloadStatus status) {
  save.cancelled = true;
  if (save.dialog) save.dialog->close();
  save.download->cancel();
  save.temp.reset();
  if (auto shell = deps_.shell.lock()) set_download_status(**shell, save.id, status);
}

void EngineDownloads::cancel_all() {
  auto saves = std::move(saves_);
  saves_.clear();
  running_ = 0;
  for (auto& [id, save] : saves) stop(*save, DownloadStatus::interrupted);
}

bool EngineDownloads::cancel_on_main(const std::string& id) {
  auto found = saves_.find(id);
  if (found == saves_.end()) return false;
  auto save = found->second;
  saves_.erase(found);
  running_ = saves_.size();
  stop(*save, DownloadStatus::cancelled);
  deps_.taskbar.refresh();
  return true;
}

std::optional<bool> EngineDownloads::cancel(const std::string& id) {
  return deps_.runtime.ask_main([this, id] { return cancel_on_main(id); });
}

}  // namespace corvale
