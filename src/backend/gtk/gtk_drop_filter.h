// Drops from other programs on the web views: the addresses no drop may hand the engine
// (platform/dropped_links.h) are blanked in the drop's data before the engine reads it.
#pragma once

namespace corvale {

// Main thread, once GTK is initialised; every web view of the process is covered from
// then on. Calling it again changes nothing.
void filter_dropped_links();

}  // namespace corvale
