// Start-up: the process entry's only call, the setup of the main window, and the
// hand-over of a second launch.
#pragma once

#include <string>
#include <vector>

namespace corvale {

struct App;

// Runs the application; returns the process's exit code.
int run_app(int argc, char** argv);

// A later launch handed over its arguments (program path first) and working folder.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& working_folder);

// The main window's initialization script, composed from the embedded page scripts.
std::string desktop_page_script(const std::string& version);

}  // namespace corvale
