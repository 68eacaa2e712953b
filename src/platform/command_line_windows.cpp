#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/command_line.hpp"
#include "platform/wide_text_windows.hpp"

namespace sorvik {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Only without memory; the narrow arguments are still better than none.
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) arguments.push_back(to_utf8(wide[index]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace sorvik
