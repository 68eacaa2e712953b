/*
 * Scales the configured inner sizes to the monitor's DPI, adds the frame, which is already in
 * physical pixels, and caps each side at the work area.
 */
#include "app/window_placement.hpp"

#include <algorithm>

#include "app/window_config.hpp"

namespace sorvik {
namespace {

constexpr unsigned default_dpi = 96;

ScreenSize fitted(ScreenSize wanted, const ScreenRect& work_area) {
  // An inverted work area has a negative width or height; it counts as 0.
  return {std::min(wanted.width, std::max(work_area.width(), 0)),
          std::min(wanted.height, std::max(work_area.height(), 0))};
}

}  // namespace

int scaled_length(int length, unsigned dpi) {
  const long long product = static_cast<long long>(length) * dpi;
  // Adding half the divisor rounds to nearest: 3 at 144 dpi gives (432 + 48) / 96 = 5.
  return static_cast<int>((product + default_dpi / 2) / default_dpi);
}

ScreenRect initial_window_place(const ScreenRect& work_area, unsigned dpi, ScreenSize frame) {
  const ScreenSize size = fitted(
      {scaled_length(window_width, dpi) + frame.width, scaled_length(window_height, dpi) + frame.height}, work_area);
  // The work area's own offset counts: left 1920 and width 1920 put an 820 wide window at 2470.
  const int left = work_area.left + (work_area.width() - size.width) / 2;
  const int top = work_area.top + (work_area.height() - size.height) / 2;
  return {left, top, left + size.width, top + size.height};
}

ScreenSize least_window_size(const ScreenRect& work_area, unsigned dpi, ScreenSize frame) {
  return fitted(
      {scaled_length(window_min_width, dpi) + frame.width, scaled_length(window_min_height, dpi) + frame.height},
      work_area);
}

}  // namespace sorvik
