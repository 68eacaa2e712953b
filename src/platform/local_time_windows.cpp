/*
 * Converts UTC seconds to local calendar time; the C runtime counts years from 1900 and months
 * from 0.
 */
#include <ctime>

#include "platform/local_time.hpp"

namespace sorvik {

std::optional<CalendarTime> local_calendar_time(std::int64_t seconds) {
  const auto time = static_cast<__time64_t>(seconds);
  std::tm parts{};
  if (::_localtime64_s(&parts, &time) != 0) return std::nullopt;
  return CalendarTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace sorvik
