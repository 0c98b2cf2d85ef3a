// The scene bench's bare window: a plain GtkWindow + WebKitWebView on the default web
// context (no extension, none of the application's windows, and of its page scripts only
// the first, which makes the kit) that shows a page with the workspace appearance script
// injected as the application injects it: the page globals, then the kit and the script in
// one closure, in the top frame at document start. It paints as the application's windows
// do on this machine (the application's own render policy).
//   scene-window URL WIDTH HEIGHT
// It runs until it is ended; tests/e2e/bench_scene.py measures it beside the application.
//   scene-window --render-policy
// prints how both paint here, and ends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/render_policy.h"
#include "pages/assets.h"
#include "pages/page_script.h"

namespace {

// The appearance script needs the kit, which the first page script ("ui") makes.
corvale::Result<std::string> scene_script() {
  auto ui = corvale::asset_text("ui.js");
  if (!ui) return corvale::fail(ui.error());
  auto appearance = corvale::asset_text("appearance.js");
  if (!appearance) return corvale::fail(appearance.error());
  const std::string_view only[] = {ui.value(), appearance.value()};
  return corvale::compose_desktop_page_script("bench", only);
}

corvale::GObjectPtr<WebKitUserContentManager> scene_scripts(const std::string& script) {
  corvale::GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager.get(), user_script);
  webkit_user_script_unref(user_script);
  return manager;
}

corvale::GObjectPtr<WebKitSettings> scene_settings() {
  corvale::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  corvale::apply_render_policy(settings.get());
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--render-policy") {
    std::printf("%s\n", corvale::has_render_node() ? "compositing (a render node was found)"
                                                   : "no compositing (no render node)");
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: scene-window URL WIDTH HEIGHT\n");
    return 2;
  }
  const auto script = scene_script();
  if (!script) {
    std::fprintf(stderr, "scene-window: %s\n", script.error().c_str());
    return 1;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "scene-window: cannot open the display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Scene bench bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                            scene_scripts(script.value()).get(), "settings", scene_settings().get(),
                                            nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
