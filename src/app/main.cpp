// The entry program. It takes the single-instance guard before any toolkit is loaded, so a
// later launch hands over and ends within milliseconds, never paying for loading GTK, WebKit
// and their many libraries; the launch that becomes the running instance then loads the
// application as a library and runs it, holding the same guard.
#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "access/app_config.h"
#include "app/app_module.h"
#include "app/instance_claim.h"
#include "base/app_paths.h"
#include "base/result.h"

namespace {

namespace fs = std::filesystem;

// Next to this program in a build tree, else beside its bin folder in an install.
std::optional<fs::path> find_app_module() {
  const auto program = corvale::running_program();
  if (!program) return std::nullopt;
  const fs::path folder = program->parent_path();
  std::error_code error;
  for (const fs::path& candidate : {folder / corvale::kAppModuleFile,
                                    folder.parent_path() / CORVALE_APP_MODULE_INSTALL_SUBDIR / corvale::kAppModuleFile}) {
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::string loader_error() {
  const char* why = dlerror();
  return why != nullptr ? why : "the dynamic loader gave no reason";
}

struct AppModule {
  corvale::AppModuleEntry run;
};

corvale::Result<AppModule> load_app_module() {
  const auto path = find_app_module();
  if (!path) return corvale::fail(std::string("its library ") + corvale::kAppModuleFile + " is not installed");
  // Bound at once and in the global scope, as the libraries of a program linked against
  // them are: what GTK and WebKit load later finds them the same way.
  void* module = dlopen(path->c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) return corvale::fail(loader_error());
  void* entry = dlsym(module, corvale::kAppModuleEntry);
  if (entry == nullptr) return corvale::fail(loader_error());
  return AppModule{reinterpret_cast<corvale::AppModuleEntry>(entry)};
}

}  // namespace

int main(int argc, char** argv) {
  auto claim = corvale::claim_instance(std::string(corvale::kAppIdentifier), std::vector<std::string>(argv, argv + argc));
  if (!claim.instance) return claim.exit_code;
  auto app = load_app_module();
  if (!app) {
    corvale::print_error("could not start Corvale Studio: " + app.error());
    return corvale::kStartFailure;
  }
  return app.value().run(argc, argv, &*claim.instance);
}
