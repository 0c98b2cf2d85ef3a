/*
 * Checks when a Guarded value becomes poisoned: an exception that leaves a holder's scope poisons
 * it for good, after which lock() gives nothing.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/guarded.h"

namespace corvale {
namespace {

TEST(Guarded, AFailedHolderPoisonsTheValueForGood) {
  Guarded<int> value(1);
  {
    auto lock = value.lock();
    ASSERT_TRUE(lock);
    **lock = 2;
  }
  EXPECT_EQ(**value.lock(), 2);
  try {
    auto lock = value.lock();
    **lock = 3;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, ALockTakenDuringUnwindingIsNotBlamed) {
  Guarded<int> value(1);
  // Its destructor runs while the exception unwinds, so this lock is taken and let go mid-unwind;
  // that must not count as a holder failing.
  struct Cleanup {
    Guarded<int>& value;
    ~Cleanup() {
      auto lock = value.lock();
      if (lock) **lock = 5;
    }
  };
  try {
    Cleanup cleanup{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(**value.lock(), 5);
}

}  // namespace
}  // namespace corvale
