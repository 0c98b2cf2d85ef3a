#include "files.h"

#include <unistd.h>

namespace corvale {

bool has_recent_save(const Downloads& downloads, SteadyTime now) {
  if (!downloads.active) return false;
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - downloads.active->last_activity);
  return elapsed.count() < 300;
}

void drop_active_save(Downloads& downloads) {
  if (!downloads.active) return;
  if (downloads.active->temp_path) ::unlink(downloads.active->temp_path->c_str());
  downloads.active.reset();
}

}  // namespace corvale
