#pragma once
// Where the window "main" starts and how small it may get, in a monitor's
// physical pixels: the arithmetic alone, so that it can be checked for every
// screen and scale without one.

namespace sorvik {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// A length in DIP at `dpi` (96 is 100 %), rounded to the nearest pixel.
int scaled_length(int length, unsigned dpi);

// The window's outer rectangle: the wanted inner size in DIP plus `frame`
// (the caption and borders at that scale), centred on `work_area`. A work
// area too small for it gets a window as large as the work area, placed at
// its top-left corner, so that the title bar is never off-screen.
ScreenRect initial_window_place(const ScreenRect& work_area, unsigned dpi, ScreenSize frame);

// The least outer size the user may drag the window to: the least inner
// size in DIP plus `frame`, giving way to a work area smaller than that.
ScreenSize least_window_size(const ScreenRect& work_area, unsigned dpi, ScreenSize frame);

}  // namespace sorvik
