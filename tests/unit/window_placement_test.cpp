/*
 * Checks how a saved window placement is fitted onto the current monitors, in what order the plan
 * is applied to a window, and what is captured from a window. plan_restore turns a saved Placement
 * and a monitor list into a RestorePlan or refuses. apply_restore_plan replays the plan as
 * requests on a fake window. captured_placement reads the window back, falling back on the
 * previous placement while it is maximised.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake/fake_platform.h"
#include "shell/window_placement.h"

namespace corvale {
namespace {

// A row for plan_restore; want is nullopt when the saved placement or the monitors must be
// refused.
struct FitCase {
  const char* what;
  Placement saved;
  std::vector<Monitor> monitors;
  std::optional<RestorePlan> want;
};

// Compares every field of two plans.
bool same(const RestorePlan& a, const RestorePlan& b) {
  return a.min_size.width == b.min_size.width && a.min_size.height == b.min_size.height &&
         a.size.width == b.size.width && a.size.height == b.size.height && a.position.x == b.position.x &&
         a.position.y == b.position.y && a.maximized == b.maximized;
}

TEST(WindowPlacement, FitsTheSavedPlacementOntoAMonitor) {
  const Monitor wide{0, 0, 2560, 1400, 1.5};
  const Monitor small{0, 0, 1280, 680, 1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows give worked numbers. At monitor scale 1.5, a 1000x700 placement saved at 1.0 becomes
  // 1500x1050 and the 400x480 minimum becomes 600x720. A window whose centre, 2000 + 800/2 = 2400,
  // lies on the second monitor takes that monitor's 1.25, giving 1000x750. A 300x200 window at
  // 1.25 is 375x250, and the minimum is capped to that. The refused rows reject scales 0.4, 8.5,
  // NaN and 9.0, sizes of 99, an empty list and a 99-wide work area.
  const FitCase cases[] = {
      {"scale change", {100, 100, 1000, 700, 1.0, false}, {wide}, RestorePlan{{600, 720}, {1500, 1050}, {100, 100}, false}},
      {"height clamp", {0, 0, 1000, 700, 1.0, false}, {small}, RestorePlan{{400, 480}, {1000, 640}, {0, 0}, false}},
      {"x left of the work area", {-500, 10, 800, 600, 1.0, false}, {Monitor{100, 0, 1920, 1040, 1.0}},
       RestorePlan{{400, 480}, {800, 600}, {100, 10}, false}},
      {"x too far right", {5000, 10, 800, 600, 1.0, true}, {Monitor{0, 0, 1920, 1040, 1.0}},
       RestorePlan{{400, 480}, {800, 600}, {1920 - 800 - 8, 10}, true}},
      {"lost monitor: first one", {4000, 3000, 800, 600, 1.0, false},
       {Monitor{0, 0, 1920, 1040, 1.0}, Monitor{1920, 0, 1920, 1040, 1.0}},
       RestorePlan{{400, 480}, {800, 600}, {1112, 416}, false}},
      {"second monitor by centre", {2000, 100, 800, 600, 1.0, false},
       {Monitor{0, 0, 1920, 1040, 1.0}, Monitor{1920, 0, 1920, 1040, 1.25}},
       RestorePlan{{500, 600}, {1000, 750}, {2000, 100}, false}},
      {"minimum capped at the restored size", {0, 0, 300, 200, 1.0, false}, {Monitor{0, 0, 1920, 1040, 1.25}},
       RestorePlan{{375, 250}, {375, 250}, {0, 0}, false}},
      {"little room: held inside the margins", {50, 50, 3000, 3000, 1.0, false}, {Monitor{10, 20, 500, 400, 1.0}},
       RestorePlan{{400, 360}, {484, 360}, {18, 36}, false}},
      {"no room: at the work area's edge", {50, 50, 3000, 3000, 1.0, false}, {Monitor{10, 20, 100, 100, 1.0}},
       RestorePlan{{100, 100}, {100, 100}, {10, 20}, false}},
      {"scale 0.4", {0, 0, 1000, 700, 0.4, false}, {small}, std::nullopt},
      {"scale 8.5", {0, 0, 1000, 700, 8.5, false}, {small}, std::nullopt},
      {"scale NaN", {0, 0, 1000, 700, nan, false}, {small}, std::nullopt},
      {"width 99", {0, 0, 99, 700, 1.0, false}, {small}, std::nullopt},
      {"height 99", {0, 0, 700, 99, 1.0, false}, {small}, std::nullopt},
      {"no monitors", {0, 0, 1000, 700, 1.0, false}, {}, std::nullopt},
      {"tiny work area", {0, 0, 1000, 700, 1.0, false}, {Monitor{0, 0, 99, 700, 1.0}}, std::nullopt},
      {"bad monitor scale", {0, 0, 1000, 700, 1.0, false}, {Monitor{0, 0, 1920, 1040, 9.0}}, std::nullopt},
  };
  // ASSERT_EQ stops the test at the first row whose refusal differs, so the dereference below only
  // runs when both sides hold a plan.
  for (const auto& c : cases) {
    auto plan = plan_restore(c.saved, c.monitors);
    ASSERT_EQ(plan.has_value(), c.want.has_value()) << c.what;
    if (plan) {
      EXPECT_TRUE(same(*plan, *c.want)) << c.what << ": got min " << plan->min_size.width << "x"
                                        << plan->min_size.height << " size " << plan->size.width << "x"
                                        << plan->size.height << " at " << plan->position.x << ","
                                        << plan->position.y;
    }
  }
}

TEST(WindowPlacement, AppliesInOrderAndGoesOnAfterFailures) {
  testing::FakeWindow window("main");
  window.fail_requests = true;
  // Every request fails, yet all four must still be issued, in the order min size, size, position,
  // maximise.
  apply_restore_plan(window, RestorePlan{{400, 480}, {1000, 640}, {5, 6}, true});
  EXPECT_EQ(window.requests(),
            (std::vector<std::string>{"min 400x480", "size 1000x640", "position 5,6", "maximize"}));
}

TEST(WindowPlacement, CaptureKeepsNormalBoundsWhenMaximisedAndIgnoresMinimised) {
  testing::FakeWindow window("main");
  const Placement before{1, 2, 800, 600, 1.0, false};
  window.position = PhysicalPosition{30, 40};
  window.size = PhysicalSize{1000, 700};
  window.scale = 1.25;
  // A normal window's captured position, size and scale come from the window itself.
  auto normal = captured_placement(window, before);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->x, 30);
  EXPECT_EQ(normal->width, 1000u);
  EXPECT_EQ(normal->scale, 1.25);
  EXPECT_FALSE(normal->maximized);

  window.maximized = true;
  // While maximised, the normal bounds (800 wide) come from the previous placement; with none to
  // fall back on, nothing is captured.
  auto maximised = captured_placement(window, before);
  ASSERT_TRUE(maximised);
  EXPECT_EQ(maximised->width, 800u);
  EXPECT_TRUE(maximised->maximized);
  EXPECT_FALSE(captured_placement(window, std::nullopt));

  // Unknown maximised or minimised state counts as not; a minimised window, or one whose size
  // cannot be read, yields nothing.
  window.maximized = std::nullopt;  // cannot tell: not maximised
  window.minimized = true;
  EXPECT_FALSE(captured_placement(window, before));
  window.minimized = std::nullopt;  // cannot tell: not minimised
  window.size = std::nullopt;       // one question unanswered: keep what was kept
  EXPECT_FALSE(captured_placement(window, before));
}

}  // namespace
}  // namespace corvale
