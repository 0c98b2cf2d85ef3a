// File dialogs, the file manager, notifications and launcher progress for GtkDesktop.
#include <gtk/gtk.h>

#include "platform/gtk/gtk_desktop.h"

namespace corvale {

std::optional<std::string> GtkDesktop::known_folder(KnownFolder folder) {
  GUserDirectory directory = G_USER_DIRECTORY_DOWNLOAD;
  switch (folder) {
    case KnownFolder::downloads: directory = G_USER_DIRECTORY_DOWNLOAD; break;
    case KnownFolder::documents: directory = G_USER_DIRECTORY_DOCUMENTS; break;
    case KnownFolder::pictures: directory = G_USER_DIRECTORY_PICTURES; break;
    case KnownFolder::music: directory = G_USER_DIRECTORY_MUSIC; break;
    case KnownFolder::videos: directory = G_USER_DIRECTORY_VIDEOS; break;
  }
  const char* path = g_get_user_special_dir(directory);
  // GLib gives null when the system names no such folder; the caller then gets nothing.
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

// No dialog is shown: `done` runs at once, before this returns, with a failure, and no dialog is
// handed back, so closing() on the result does nothing.
std::shared_ptr<OpenDialog> GtkDesktop::show_save_dialog(AppWindow*, const FileDialogRequest&,
                                                         std::function<void(FileDialogAnswer)> done) {
  done(fail("no dialog"));
  return nullptr;
}

std::shared_ptr<OpenDialog> GtkDesktop::show_folder_dialog(AppWindow*, const FileDialogRequest&,
                                                           std::function<void(FileDialogAnswer)> done) {
  done(fail("no dialog"));
  return nullptr;
}

// Both file-manager and default-application requests fail at once without asking the system.
Status GtkDesktop::reveal_in_file_manager(const std::string&) { return fail("no file manager"); }

Status GtkDesktop::open_with_default_app(const std::string&) { return fail("no application"); }

// Reports the notification as not shown, synchronously, and only when a callback was given.
void GtkDesktop::show_notification(const std::string&, const std::string&, std::function<void(bool)> done) {
  if (done) done(false);
}

// Launcher progress, shown or hidden, has no effect here.
void GtkDesktop::set_launcher_progress(std::optional<double>) {}

}  // namespace corvale
