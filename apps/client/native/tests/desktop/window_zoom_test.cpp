/*
 * Checks next_zoom, which moves a zoom factor one step along a fixed ladder from 0.5 to 3.0 or
 * resets it, and parse_zoom, which reads a stored factor back.
 */
#include "shell/window_zoom.h"

#include <gtest/gtest.h>

#include <string>

namespace hushlane::shell {
namespace {

TEST(WindowZoom, StepsAlongTheLadderAndStopsAtItsEnds) {
  struct Case {
    double current;
    int direction;
    double expected;
  };
  // Direction 0 resets to 1.0. A value between steps moves to its neighbour on that side, e.g.
  // 1.05 goes up to 1.1 or down to 1.0. A value outside the ladder lands on its nearest end.
  const Case cases[] = {
      {1.0, +1, 1.1}, {1.0, -1, 0.9}, {1.0, 0, 1.0},   {2.5, 0, 1.0},
      {3.0, +1, 3.0}, {0.5, -1, 0.5}, {1.05, +1, 1.1}, {1.05, -1, 1.0},
      {0.2, +1, 0.5}, {9.0, -1, 3.0}, {0.67, -1, 0.5}, {0.67, +1, 0.75},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(next_zoom(c.current, c.direction), c.expected)
        << c.current << " step " << c.direction;
  }
}

TEST(WindowZoom, StoredTextOutsideTheRangeOrNotANumberMeansNoZoom) {
  struct Case {
    std::string text;
    double expected;
  };
  // Only a whole number from 0.5 to 3 is kept, with a trailing newline allowed; anything else
  // gives 1.0.
  const Case cases[] = {
      {"1.25", 1.25}, {"1.25\n", 1.25}, {"0.5", 0.5}, {"3", 3.0},   {"", 1.0},    {"abc", 1.0},
      {"1.25x", 1.0}, {"0.1", 1.0},     {"3.5", 1.0}, {"nan", 1.0}, {"inf", 1.0}, {"-1", 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(parse_zoom(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace hushlane::shell
