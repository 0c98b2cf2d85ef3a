// The scene bench's bare window: a plain GtkWindow + WebKitWebView on the default web
// context (no extension, none of the application's other page scripts or windows) that
// shows a page with the workspace appearance script injected, as the application injects
// it: the page globals, then the script, in the top frame at document start.
//   scene-window URL WIDTH HEIGHT
// It runs until it is ended; tests/e2e/bench_scene.py measures it beside the application.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pages/assets.h"
#include "pages/page_script.h"

namespace {

WebKitUserContentManager* scene_scripts() {
  const std::string script = corvale::page_globals_prefix("bench") + "\n" +
                             std::string(corvale::asset_text("appearance.js"));
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  return manager;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scene-window URL WIDTH HEIGHT\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "scene-window: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Scene bench bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* scripts = scene_scripts();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
  g_object_unref(scripts);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
