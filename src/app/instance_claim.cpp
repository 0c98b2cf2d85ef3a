/*
 * Decides whether this launch becomes the running instance: it takes the guard over the settings
 * folder, and a later launch instead passes its working folder and arguments to the running one,
 * reporting failures on standard error.
 */
#include "app/instance_claim.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/app_paths.h"

namespace corvale {
namespace {

std::string current_folder() {
  // An unreadable working folder yields an empty string rather than stopping the handover.
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

}  // namespace

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

InstanceClaim claim_instance(const std::string& identifier, const std::vector<std::string>& args) {
  // One running instance per settings folder: the folder where it writes.
  auto guard = SingleInstance::acquire(identifier, app_data_dir(identifier));
  if (!guard) {
    print_error("could not start Corvale Studio: " + guard.error());
    return {std::nullopt, kStartFailure};
  }
  // The running instance keeps the guard; its exit code goes unused.
  if (guard.value().role() == SingleInstance::Role::primary) return {std::move(guard).value(), 0};
  if (auto handed = guard.value().hand_over(current_folder(), args); !handed) {
    print_error("could not hand over to the running Corvale Studio: " + handed.error());
    return {std::nullopt, kHandOverFailed};
  }
  // Handed over: this launch ends cleanly without an instance.
  return {std::nullopt, 0};
}

}  // namespace corvale
