#pragma once
// The program's command line as UTF-8 text, like every other text inside the
// program. Windows hands main() its arguments in the ANSI code page, where
// characters outside it are lost, so there the line is read again as UTF-16.

#include <string>
#include <vector>

namespace sorvik {

// Every argument, the program's name first. `argc` and `argv` are main()'s;
// the Windows backend reads the process's own wide command line instead.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace sorvik
