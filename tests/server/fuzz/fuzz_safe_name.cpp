// libFuzzer target: any query through the safe-name rules; every result
// must be a usable, harmless file name. Run by `make fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "server/upload_name.hpp"

namespace {

// Aborts instead of returning a result, because the fuzzer reports an input when the process dies;
// unlike assert, this works in builds with NDEBUG too.
void check(bool condition) {
  if (!condition) std::abort();
}

void check_name(std::string_view name) {
  check(!name.empty());
  check(name.size() <= sorvik::max_file_name_bytes);
  check(sorvik::is_valid_utf8(name));
  check(name.front() != '.' && name.front() != ' ');
  check(name.back() != '.' && name.back() != ' ');
  // The length 10 keeps the final NUL in the set; a view built from the pointer alone would end
  // before it.
  check(name.find_first_of(std::string_view("/\\<>:\"|?*\0", 10)) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const std::string name = sorvik::safe_name(query);
  check_name(name);
  // Numbers of 1, 4 and 20 digits: however long the number, the result must keep every rule, the
  // size limit included.
  for (const std::uint64_t number :
       {std::uint64_t{2}, std::uint64_t{1000}, std::numeric_limits<std::uint64_t>::max()}) {
    const std::string numbered = sorvik::numbered_name(name, number);
    check_name(numbered);
    check(numbered != name);
  }
  return 0;
}
