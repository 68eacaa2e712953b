#pragma once
// Calendar time in the user's own time zone, for formats that store local
// time (the dates of zip entries).

#include <cstdint>
#include <optional>

namespace sorvik {

struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1–12
  int day = 1;    // 1–31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0–60
};

// The local calendar time of `seconds` since 1970 (UTC); none when the
// system cannot convert it (far outside its range).
std::optional<CalendarTime> local_calendar_time(std::int64_t seconds);

}  // namespace sorvik
