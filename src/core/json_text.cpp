/*
 * Writes JSON values on one line, replacing invalid UTF-8 where the library's default handler
 * would throw.
 */
#include "core/json_text.hpp"

namespace sorvik {

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sorvik
