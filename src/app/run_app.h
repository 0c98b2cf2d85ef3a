// Start-up: the context, the single-instance guard, the GTK desktop, the wired
// application, the main loop and the orderly end.
#pragma once

#include "platform/single_instance.h"

namespace corvale {

// Runs the application; returns the process's exit code. Takes the single-instance guard
// first: a later launch hands over and returns.
int run_app(int argc, char** argv);

// The same, for a launch that already holds the guard as the running instance.
int run_app(int argc, char** argv, SingleInstance instance);

}  // namespace corvale
