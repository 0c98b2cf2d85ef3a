// The seam between the entry program and the application it loads: the library's file
// name and its one entry point.
#pragma once

#include "platform/single_instance.h"

namespace corvale {

// Next to the entry program in a build tree; in CORVALE_APP_MODULE_INSTALL_SUBDIR under the
// install prefix.
inline constexpr char kAppModuleFile[] = "libcorvale-studio-app.so";
inline constexpr char kAppModuleEntry[] = "corvale_studio_run";

// Runs the application in a launch that holds the guard as the running instance (taken
// over from `instance`); returns the process's exit code.
using AppModuleEntry = int (*)(int argc, char** argv, SingleInstance* instance);

}  // namespace corvale
