// corvale-studio-gio-apps TYPE...: prints, for each MIME type, the installed applications
// that GIO associates with it (its recommended applications), in GIO's order, as one line
// "TYPE=app.desktop;other.desktop;".
//
// The application asks a process of its own each time: GIO keeps what it has read of the
// applications folders and learns of a change only some time later, while the answer must
// reflect the files as they are at that moment.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

void append_id(std::string& line, GAppInfo* app) {
  const char* id = app != nullptr ? g_app_info_get_id(app) : nullptr;
  if (id != nullptr) line.append(id).push_back(';');
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string line = std::string(argv[i]) + "=";
    GList* apps = g_app_info_get_recommended_for_type(argv[i]);
    for (GList* item = apps; item != nullptr; item = item->next) append_id(line, G_APP_INFO(item->data));
    g_list_free_full(apps, g_object_unref);
    line.push_back('\n');
    if (std::fputs(line.c_str(), stdout) == EOF) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
