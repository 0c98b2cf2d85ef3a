// The platform seam, native file dialogs. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "platform/window.h"

namespace corvale {

// A native file dialog's request. Titles are the system's own sentences.
struct FileDialogRequest {
  std::string title;
  std::optional<std::string> start_folder;  // absolute folder to open in
  std::string proposed_name;                // save dialogs only
};

// A dialog that is open; closing it makes its answer "cancelled" if none came yet.
class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  virtual void close() = 0;  // main thread
};

// The answer of a file dialog: the chosen local path, nothing when the user cancelled,
// or a failure when the dialog could not be shown or the choice is not a local path (then
// with exactly kNotLocalChoice).
using FileDialogAnswer = Result<std::optional<std::string>>;
inline constexpr std::string_view kNotLocalChoice = "The chosen location is not on this computer.";

// How a wait on a dialog stops it (Runtime::await_main): the dialog closes, so it hands
// nothing to anyone later.
inline MainStop closing(std::shared_ptr<OpenDialog> dialog) {
  return [dialog = std::move(dialog)] {
    if (dialog) dialog->close();
  };
}

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Opens a modal save dialog (asking before it replaces an existing file) over `owner`;
  // `done` is called once, on the main thread.
  virtual std::shared_ptr<OpenDialog> show_save_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                       std::function<void(FileDialogAnswer)> done) = 0;
  // Opens a folder picker; `done` as above.
  virtual std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                         std::function<void(FileDialogAnswer)> done) = 0;
};

}  // namespace corvale
