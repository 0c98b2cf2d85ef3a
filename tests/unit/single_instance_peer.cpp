// A second process for the single-instance tests.
//
//   single_instance_peer <identifier> hand-over [arg...]
//       acquires the guard, expects to be secondary and hands over its working folder and
//       exactly the given arguments. Exit 0: delivered, 1: not delivered.
//   single_instance_peer <identifier> abandon
//       acquires the guard, expects to be primary and dies without cleaning up, leaving
//       its socket file behind. Exit 0.
// Exit 2: acquire failed, 3: unexpected role, 4: bad usage.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 3) return 4;
  const std::string mode = argv[2];
  auto guard = corvale::SingleInstance::acquire(argv[1]);
  if (!guard) return 2;
  const auto role = guard.value().role();

  if (mode == "abandon") {
    if (role != corvale::SingleInstance::Role::primary) return 3;
    _exit(0);
  }
  if (mode == "hand-over") {
    if (role != corvale::SingleInstance::Role::secondary) return 3;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) return 4;
    const std::vector<std::string> args(argv + 3, argv + argc);
    return guard.value().hand_over(cwd, args) ? 0 : 1;
  }
  return 4;
}
