// Start-up: the context, the single-instance guard, the GTK desktop, the wired
// application, the main loop and the orderly end.
#pragma once

namespace corvale {

// Runs the application; returns the process's exit code.
int run_app(int argc, char** argv);

}  // namespace corvale
