// A second process for the single-instance tests.
//
//   single_instance_peer <identifier> hand-over [arg...]
//       a later launch as the application's start-up makes it: claims the guard, expects to
//       be secondary and hands over its working folder and exactly the given arguments.
//       Exits as start-up does: 0 delivered, 1 not delivered (with the line on stderr).
//   single_instance_peer <identifier> abandon
//       acquires the guard, expects to be primary and dies without cleaning up, leaving
//       its socket file behind. Exit 0.
//   single_instance_peer <identifier> serve
//       acquires the guard as start-up does, expects to be primary, writes "ready" and then
//       the last argument of each hand-over it takes to standard output, a line each, until
//       it is killed.
// Both take the settings folder from the environment, as start-up does.
// Exit 2: acquire failed, 3: unexpected role, 4: bad usage.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/instance_claim.h"
#include "base/app_paths.h"
#include "platform/single_instance.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 4;
  const std::string mode = argv[2];

  if (mode == "abandon" || mode == "serve") {
    auto guard = corvale::SingleInstance::acquire(argv[1], corvale::app_data_dir(argv[1]));
    if (!guard) return 2;
    if (guard.value().role() != corvale::SingleInstance::Role::primary) return 3;
    if (mode == "abandon") _exit(0);
    say("ready");
    for (;;) {
      pollfd entry{guard.value().watch_fd(), POLLIN, 0};
      poll(&entry, 1, -1);
      guard.value().process_incoming([](const corvale::Handover& handover) {
        say(handover.args.empty() ? std::string() : handover.args.back());
      });
    }
  }
  if (mode == "hand-over") {
    auto claim = corvale::claim_instance(argv[1], std::vector<std::string>(argv + 3, argv + argc));
    if (claim.instance) return 3;
    return claim.exit_code == corvale::kStartFailure ? 2 : claim.exit_code;
  }
  return 4;
}
