#pragma once
// The request's query as the routes read it: "&"-separated pieces, each
// looked up by its leading "name=", values left undecoded.

#include <optional>
#include <string_view>

namespace sorvik {

// The raw (undecoded) value of the query's first "&"-separated piece that
// begins with `prefix` ("name=", say); none without such a piece.
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view prefix);

}  // namespace sorvik
