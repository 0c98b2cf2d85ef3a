// The runtime's main queue on GLib's default main context: what other threads post runs
// on the thread that runs the GTK main loop, on a later turn of it. Needs GLib only (no
// display, no web engine), so the runtime tests drive it directly.
#pragma once

#include <functional>

#include "base/runtime.h"

namespace corvale {

// Makes the default main context run `queue` whenever something is posted to it. Call
// it once, on the main thread, before the loop runs; the queue must outlive the loop.
void attach_to_glib_main_context(MainQueue& queue);

// Runs `fn` once, on a later turn of the default main context, at GLib's `priority`.
void run_once_later(int priority, std::function<void()> fn);

}  // namespace corvale
