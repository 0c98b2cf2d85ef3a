// The application started as it was before its entry checked the guard first: main() takes
// the guard, then runs the application, in a program linked against GTK, WebKit and the rest.
#include <string>
#include <utility>
#include <vector>

#include "access/app_config.h"
#include "app/instance_claim.h"
#include "app/run_app.h"

int main(int argc, char** argv) {
  auto claim = corvale::claim_instance(std::string(corvale::kAppIdentifier), std::vector<std::string>(argv, argv + argc));
  if (!claim.instance) return claim.exit_code;
  return corvale::run_app(argc, argv, std::move(*claim.instance));
}
