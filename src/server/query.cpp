/*
 * Scans the query left to right without copying, so a returned value views the caller's characters
 * and must not outlive them.
 */
#include "server/query.hpp"

namespace sorvik {

std::optional<std::string_view> query_parameter(std::string_view query, std::string_view prefix) {
  for (;;) {
    const std::size_t ampersand = query.find('&');
    // With no "&" left, the npos count makes this the whole remainder, so the last piece is still
    // tested.
    const std::string_view piece = query.substr(0, ampersand);
    if (piece.starts_with(prefix)) return piece.substr(prefix.size());
    if (ampersand == std::string_view::npos) return std::nullopt;
    query.remove_prefix(ampersand + 1);
  }
}

}  // namespace sorvik
