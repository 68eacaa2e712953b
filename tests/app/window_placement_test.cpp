// The window's first place and least size over the screens people have: a
// window too tall for its work area must not put its title bar off-screen.

#include "app/window_placement.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace sorvik {

// Failures show the rectangles, not their bytes.
void PrintTo(const ScreenRect& rect, std::ostream* out) {
  *out << "(" << rect.left << ", " << rect.top << ")-(" << rect.right << ", " << rect.bottom << ")";
}
void PrintTo(const ScreenSize& size, std::ostream* out) { *out << size.width << "x" << size.height; }

namespace {

TEST(WindowPlacement, FitsTheWorkAreaAtEveryScale) {
  // Frames are what Windows 10 adds to WS_OVERLAPPEDWINDOW at each scale.
  const struct {
    const char* screen;
    ScreenRect work_area;
    unsigned dpi;
    ScreenSize frame;
    ScreenRect place;
    ScreenSize least;
  } cases[] = {
      {"1080p at 100 %", {0, 0, 1920, 1040}, 96, {16, 39}, {542, 200, 1378, 839}, {696, 599}},
      {"1366x768 at 125 %", {0, 0, 1366, 720}, 120, {20, 48}, {160, 0, 1205, 720}, {870, 720}},
      {"1080p at 175 %", {0, 0, 1920, 1032}, 168, {28, 67}, {228, 0, 1691, 1032}, {1218, 1032}},
      {"a second monitor left of the first", {-1280, 0, 0, 984}, 96, {16, 39}, {-1058, 172, -222, 811}, {696, 599}},
      {"800x600", {0, 0, 800, 600}, 96, {16, 39}, {0, 0, 800, 600}, {696, 599}},
      {"4K at 200 %", {0, 0, 3840, 2100}, 192, {32, 78}, {1084, 411, 2756, 1689}, {1392, 1198}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.screen);
    const ScreenRect place = initial_window_place(test.work_area, test.dpi, test.frame);
    EXPECT_EQ(place, test.place);
    EXPECT_GE(place.left, test.work_area.left);
    EXPECT_GE(place.top, test.work_area.top);
    EXPECT_LE(place.right, test.work_area.right);
    EXPECT_LE(place.bottom, test.work_area.bottom);
    const ScreenSize least = least_window_size(test.work_area, test.dpi, test.frame);
    EXPECT_EQ(least, test.least);
    // The least size never forces the window beyond where it starts.
    EXPECT_LE(least.width, place.width());
    EXPECT_LE(least.height, place.height());
  }
}

TEST(WindowPlacement, ScalesToTheNearestPixel) {
  const struct {
    int length;
    unsigned dpi;
    int pixels;
  } cases[] = {{820, 96, 820}, {820, 120, 1025}, {600, 168, 1050}, {561, 144, 842}, {1, 144, 2}, {0, 192, 0}};
  for (const auto& test : cases) {
    EXPECT_EQ(scaled_length(test.length, test.dpi), test.pixels) << test.length << " at " << test.dpi;
  }
}

}  // namespace
}  // namespace sorvik
