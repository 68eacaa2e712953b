// Prints what local_ipv4 finds, for the namespace test to read.
#include <cstdio>

#include "core/link.hpp"

int main() {
  const auto address = sorvik::local_ipv4();
  std::puts(address ? sorvik::dotted(*address).c_str() : "none");
  return 0;
}
