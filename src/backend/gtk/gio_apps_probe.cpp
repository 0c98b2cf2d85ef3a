// corvale-studio-gio-apps [--data-home FOLDER] TYPE...: prints, for each MIME type, the
// installed applications that the data folders associate with it for GIO (its recommended
// applications, with no configuration folder's list read), in GIO's order, as one line
// "TYPE=app.desktop;other.desktop;". With --data-home, GIO reads that folder in place of
// the user's data folder ($XDG_DATA_HOME).
//
// GIO reads the configuration folders' lists before every data folder: what they add comes
// first, and what they remove is passed over in every later folder, whatever a data
// folder's list names. So the order that the data folders give alone is the one GIO falls
// back to once the user takes a line of theirs out (a reset of the type).
//
// The application asks a process of its own each time: GIO keeps what it has read of the
// applications folders and learns of a change only some time later, while the answer must
// reflect the files as they are at that moment.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

void append_id(std::string& line, GAppInfo* app) {
  const char* id = app != nullptr ? g_app_info_get_id(app) : nullptr;
  if (id != nullptr) line.append(id).push_back(';');
}

}  // namespace

int main(int argc, char** argv) {
  // A path where no list can be: no configuration folder is read.
  if (!g_setenv("XDG_CONFIG_HOME", "/dev/null", TRUE) || !g_setenv("XDG_CONFIG_DIRS", "/dev/null", TRUE)) return 1;
  int first = 1;
  if (argc > 2 && std::string_view(argv[1]) == "--data-home") {
    // Before GLib reads it, which it does once.
    if (!g_setenv("XDG_DATA_HOME", argv[2], TRUE)) return 1;
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    std::string line = std::string(argv[i]) + "=";
    GList* apps = g_app_info_get_recommended_for_type(argv[i]);
    for (GList* item = apps; item != nullptr; item = item->next) append_id(line, G_APP_INFO(item->data));
    g_list_free_full(apps, g_object_unref);
    line.push_back('\n');
    if (std::fputs(line.c_str(), stdout) == EOF) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
