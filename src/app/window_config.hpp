#pragma once
// The one window, "main", as every shell builds it.

namespace sorvik {

inline constexpr const char* product_name = "Sorvik";
inline constexpr const char* main_window_label = "main";
inline constexpr const char* window_title = "Sorvik";
// Device-independent pixels of the inner area.
inline constexpr int window_width = 820;
inline constexpr int window_height = 600;
inline constexpr int window_min_width = 680;
inline constexpr int window_min_height = 560;

}  // namespace sorvik
