// The hand-over code alone: takes the single-instance guard, hands this command line to the
// running instance and prints how long that took inside the process ("handover NS").
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "access/app_config.h"
#include "app/instance_claim.h"

namespace {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t start = monotonic_ns();
  auto claim = corvale::claim_instance(std::string(corvale::kAppIdentifier), std::vector<std::string>(argv, argv + argc));
  const std::int64_t end = monotonic_ns();
  if (claim.instance) return 3;  // no running instance to hand over to
  std::printf("handover %lld\n", static_cast<long long>(end - start));
  return claim.exit_code;
}
