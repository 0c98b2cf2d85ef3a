// Display comfort preferences: interface zoom and reading size, in percent.
#pragma once

#include <cstdint>

namespace corvale {

struct ComfortPreferences {
  std::uint32_t zoom = 100;
  std::uint32_t reading = 100;
};

struct Comfort {
  ComfortPreferences preferences;
};

}  // namespace corvale
