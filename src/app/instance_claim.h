// Start-up's first step: this launch becomes the running instance, or hands its command
// line to the instance that runs and ends. It needs neither the toolkit nor the
// application context, so the entry program takes it before either is loaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"

namespace corvale {

// Exit codes of start-up: it stopped on a failure; a later launch could not hand over.
inline constexpr int kStartFailure = 101;
inline constexpr int kHandOverFailed = 1;

struct InstanceClaim {
  std::optional<SingleInstance> instance;  // set when this launch is the running instance
  int exit_code = 0;                       // otherwise the launch ends with this code
};

// Takes the guard named after `identifier`, over the settings folder named after it. A
// later launch hands its working folder and `args` (program path first) to the running
// instance and ends with 0 once that instance answered that it took them, or says on
// standard error why it could not and ends with kHandOverFailed. A guard that cannot be
// set up ends start-up with kStartFailure.
InstanceClaim claim_instance(const std::string& identifier, const std::vector<std::string>& args);

// One line on standard error, written at once.
void print_error(const std::string& line);

}  // namespace corvale
