#include "platform/command_line.hpp"

namespace sorvik {

// Arguments are bytes here, which is the program's own encoding already.
std::vector<std::string> command_line_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace sorvik
