// The save protocol's shared state: one active save and the last finished save.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvale {

using SteadyTime = std::chrono::steady_clock::time_point;

// A save between its ticket and its finish. Its token is also the id of its remembered
// download.
struct ActiveSave {
  std::string token;
  std::string owner;                     // the page address that made the save, without fragment
  std::optional<std::string> temp_path;  // the temporary file, once created
  SteadyTime last_activity{};
};

struct FinishedSave {
  std::string token;
  std::string owner;
  std::string path;
};

struct Downloads {
  std::optional<ActiveSave> active;
  std::optional<FinishedSave> last_finished;
};

// A save counts as recent while its last activity lies less than 300 whole seconds back.
bool has_recent_save(const Downloads& downloads, SteadyTime now);

// Drops the active save: its temporary file is deleted, the target is never touched.
void drop_active_save(Downloads& downloads);

}  // namespace corvale
