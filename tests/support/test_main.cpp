// The entry point of every C++ test program: GoogleTest gets its options as
// UTF-8 text, on Windows too, where main()'s own arguments are ANSI.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = sorvik::command_line_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  int count = static_cast<int>(arguments.size());
  testing::InitGoogleTest(&count, pointers.data());
  return RUN_ALL_TESTS();
}
