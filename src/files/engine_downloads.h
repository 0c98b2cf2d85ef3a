// Downloads that the web engine begins by itself in the main window: links with a
// download attribute that the page script leaves to it, attachments, types the view
// cannot show. One that a page off the hosted service began is refused; on the service
// each goes through the save dialog ("Save your file", asking before it replaces a file),
// into a temporary file beside the chosen one that takes its name only once every byte
// has arrived (as many as the response announced), and is listed among the remembered
// downloads. Nothing is ever written to a name the user did not choose.
//
// Main thread only: the engine and the dialogs answer there.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "files/files.h"
#include "platform/window.h"
#include "shell/shell_store.h"

namespace corvale {

class EngineDownloads {
 public:
  explicit EngineDownloads(FilesDeps& deps) : deps_(deps) {}
  ~EngineDownloads();
  EngineDownloads(const EngineDownloads&) = delete;
  EngineDownloads& operator=(const EngineDownloads&) = delete;

  // A download the engine began in `window`: refused, or asked about in the save dialog.
  void take(AppWindow& window, std::shared_ptr<EngineDownload> download);

  // Stops every download in progress and deletes its temporary file (the app ends).
  void cancel_all();

  // The user cancels the download listed under `id`: it stops, its temporary file goes
  // and it is listed as cancelled. Any thread (it waits for the main thread; hold no
  // lock). True when one was stopped, nothing when the main thread could not be asked.
  std::optional<bool> cancel(const std::string& id);

  // Whether a download is asked about or being written. Any thread.
  bool any_in_progress() const { return running_.load() > 0; }

 private:
  struct Save;

  void on_answer(const std::shared_ptr<Save>& save, FileDialogAnswer answer);
  void on_progress(const Save& save, std::uint64_t received);
  void on_done(const std::shared_ptr<Save>& save, bool finished);
  void end(const std::shared_ptr<Save>& save, DownloadStatus status);
  bool cancel_on_main(const std::string& id);
  void stop(Save& save, DownloadStatus status);

  FilesDeps& deps_;
  std::map<std::string, std::shared_ptr<Save>> saves_;  // by record id
  std::atomic<std::size_t> running_{0};                  // saves_.size(), for other threads
};

}  // namespace corvale
