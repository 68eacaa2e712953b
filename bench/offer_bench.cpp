// How long offering many files takes, straight through AppShared as the
// dialog's pick and a drop do it (both on the event-loop thread, so the
// window waits for the whole batch). For each count: a fresh AppShared, every
// file offered once, then every file offered again spelled with "./" and
// doubled slashes (all duplicates), then every file removed by id.
// Prints figures only; the files are empty and live in a temporary folder
// that is removed at the end.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/app_state.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t counts[] = {1000, 5000, 10000};
constexpr const char* link_code = "0123456789abcdef0123456789abcdef";

using Clock = std::chrono::steady_clock;

// Wall time and this process's CPU time: on a loaded machine the wall time
// also counts the waits for a core.
struct Stopwatch {
  Clock::time_point wall = Clock::now();
  std::clock_t cpu = std::clock();
};

// Prints one figure; false when the offered list does not hold what it should.
bool figure(std::size_t count, const char* what, const Stopwatch& start, std::size_t expected, std::size_t actual) {
  const double wall = std::chrono::duration<double>(Clock::now() - start.wall).count();
  const double cpu = static_cast<double>(std::clock() - start.cpu) / CLOCKS_PER_SEC;
  std::cout << "bench: " << count << " files, " << what << ": " << wall << " s (" << cpu << " s of CPU)";
  if (expected != actual) std::cout << " (WRONG: " << actual << " offered, " << expected << " expected)";
  std::cout << "\n";
  return expected == actual;
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "sorvik-offer-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "offer bench: cannot make a temporary folder\n";
    return 1;
  }
  const fs::path folder = pattern;
  std::vector<fs::path> files;
  std::vector<fs::path> respelled;
  for (std::size_t index = 0; index < counts[std::size(counts) - 1]; ++index) {
    const std::string name = "IMG_" + std::to_string(100000 + index) + ".jpg";
    files.push_back(folder / name);
    respelled.push_back(folder.string() + "//./" + name);
    std::ofstream{files.back()};
  }

  bool correct = true;
  for (const std::size_t count : counts) {
    sorvik::AppShared shared(link_code, folder);
    auto start = Stopwatch{};
    for (std::size_t index = 0; index < count; ++index) shared.offer_file(files[index]);
    correct &= figure(count, "offered", start, count, shared.offered().size());

    start = Stopwatch{};
    for (std::size_t index = 0; index < count; ++index) shared.offer_file(respelled[index]);
    correct &= figure(count, "offered again (duplicates)", start, count, shared.offered().size());

    std::vector<std::uint64_t> ids;
    for (const sorvik::OfferedFile& file : shared.offered()) ids.push_back(file.id);
    start = Stopwatch{};
    for (const std::uint64_t id : ids) shared.remove_offered(id);
    correct &= figure(count, "removed one by one", start, 0, shared.offered().size());
  }

  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return correct ? 0 : 1;
}
