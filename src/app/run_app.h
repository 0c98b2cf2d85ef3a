// Start-up: the context, the single-instance guard, the GTK desktop, the wired
// application, the main loop and the orderly end.
#pragma once

#include "platform/single_instance.h"

namespace corvale {

// Runs the application in a launch that holds the single-instance guard as the running
// instance; returns the process's exit code.
int run_app(int argc, char** argv, SingleInstance instance);

}  // namespace corvale
