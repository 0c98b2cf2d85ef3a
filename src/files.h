// The save protocol's shared state: one active save and the last finished save.
#pragma once

#include <optional>
#include <string>

namespace corvale {

struct FinishedSave {
  std::string token;
  std::string owner;  // the page address that made the save, without fragment
  std::string path;
};

struct Downloads {
  std::optional<FinishedSave> last_finished;
};

}  // namespace corvale
