// The application as a library: GTK, WebKit and everything built on them, loaded by the
// entry program (main.cpp) once this launch is the running instance.
#include "app/app_module.h"

#include <type_traits>
#include <utility>

#include "app/run_app.h"

extern "C" __attribute__((visibility("default"))) int corvale_studio_run(int argc, char** argv,
                                                                         corvale::SingleInstance* instance) {
  static_assert(std::is_same_v<decltype(&corvale_studio_run), corvale::AppModuleEntry>);
  return corvale::run_app(argc, argv, std::move(*instance));
}
