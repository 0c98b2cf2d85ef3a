// What the pieces of GtkDesktop share: its state, and the web contexts' set-up. Only the
// platform/gtk sources include it.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/gtk_desktop.h"

namespace corvale {

class GtkAppWindow;

struct GtkDesktop::Impl {
  const AppContext& context;
  MainQueue& main;
  CommandHandler commands;
  std::string extension_dir;
  // One web context per role: the extension's role is its context's user data.
  GObjectPtr<WebKitWebContext> main_context;
  GObjectPtr<WebKitWebContext> mini_tools_context;
  std::vector<std::shared_ptr<GtkAppWindow>> windows;
  bool loop_running = false;
  // GLib's notice that applications or their associations changed, and whom it tells.
  GObjectPtr<GAppInfoMonitor> app_monitor;
  std::function<void()> applications_changed;

  Impl(const AppContext& ctx, MainQueue& queue, CommandHandler handler)
      : context(ctx), main(queue), commands(std::move(handler)) {}
  void forget(GtkAppWindow* window);
  WebKitWebContext* web_context_for(WindowRole role);
  void warm_up_network();
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer impl_ptr);
  ~Impl();
};

// The folder of the running program.
std::filesystem::path executable_dir();

// The folder of the page bridge, the web-process extension; nothing when it is missing.
std::optional<std::string> find_extension_dir();

}  // namespace corvale
