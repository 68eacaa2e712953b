// What counting a transfer's bytes costs the thread that moves them. Four
// connection threads each count 8192-byte chunks into a record of their own
// while a fifth reads every record as the window's poll does, once a
// millisecond (a thousand times as often as the window). Side by side in one
// run: the per-record atomic counter the server uses, and the same count
// taken under the table's one lock per chunk. Prints figures only.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/transfer_records.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int movers = 4;
constexpr std::uint64_t chunks_per_mover = 4'000'000;
constexpr std::uint64_t chunk_bytes = 8192;

// Runs `move_chunk(mover)` chunks_per_mover times on each mover thread while
// `poll()` runs once a millisecond; returns nanoseconds per chunk.
template <typename Move, typename Poll>
double measure(Move move_chunk, Poll poll) {
  std::atomic<bool> done{false};
  std::thread poller([&] {
    while (!done.load()) {
      poll();
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int mover = 0; mover < movers; ++mover) {
    threads.emplace_back([&, mover] {
      for (std::uint64_t chunk = 0; chunk < chunks_per_mover; ++chunk) move_chunk(mover);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done.store(true);
  poller.join();
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(chunks_per_mover);
}

}  // namespace

int main() {
  sorvik::TransferRecords records;
  std::vector<sorvik::Transfer> transfers;
  for (int mover = 0; mover < movers; ++mover) {
    transfers.push_back(records.start(sorvik::TransferDirection::upload, "file", chunks_per_mover * chunk_bytes));
  }
  const double atomic_ns = measure([&](int mover) { transfers[static_cast<std::size_t>(mover)].add(chunk_bytes); },
                                   [&] { (void)records.snapshot(); });

  std::mutex table_lock;
  std::vector<std::uint64_t> counted(movers, 0);
  const double locked_ns = measure(
      [&](int mover) {
        const std::lock_guard lock(table_lock);
        counted[static_cast<std::size_t>(mover)] += chunk_bytes;
      },
      [&] {
        const std::lock_guard lock(table_lock);
        (void)std::vector<std::uint64_t>(counted);
      });

  std::cout << "counting 8192-byte chunks, " << movers << " threads, polled every 1 ms\n";
  std::cout << "  per-record atomic counter: " << atomic_ns << " ns per chunk (wall, all threads)\n";
  std::cout << "  one lock per chunk:        " << locked_ns << " ns per chunk (wall, all threads)\n";
  std::cout << "  (an 8192-byte chunk at 100 MB/s takes about 82000 ns to arrive)\n";
  return 0;
}
