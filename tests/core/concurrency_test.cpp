// Many threads use the shared state at once, as the window, the drop handler
// and the phone connections do; the sanitizer build checks the locking.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/app_state.hpp"
#include "core/status.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

TEST(Concurrency, OfferRemoveReplaceAndSnapshotAtOnce) {
  testing::TempFolder temp;
  constexpr int file_count = 8;
  constexpr int rounds = 100;
  for (int index = 0; index < file_count; ++index) std::ofstream(temp / std::to_string(index)) << index;
  App app{std::make_shared<AppShared>("c0de", temp.path()), 52626};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round) app.shared->offer_file(temp / std::to_string(round % file_count));
  });
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round) app.shared->remove_offered(static_cast<std::uint64_t>(round % 40));
  });
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round) {
      app.shared->replace_code(std::to_string(round));
      app.shared->set_folder(temp / std::to_string(round));
    }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round) {
      app.shared->add_received({"r" + std::to_string(round), static_cast<std::uint64_t>(round)});
      app.shared->last_seen.store(now_secs());
    }
  });
  threads.emplace_back([&] {
    for (int round = 0; round < rounds; ++round) {
      const std::string json = status_at(app, 0x0A000001, now_secs()).to_json();
      ASSERT_EQ(json.rfind("{\"link\":\"http://10.0.0.1:52626/", 0), 0u);
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(app.shared->received().size(), static_cast<std::size_t>(rounds));
  // No path is ever offered twice, whatever the interleaving.
  const auto offered = app.shared->offered();
  for (std::size_t first = 0; first < offered.size(); ++first) {
    for (std::size_t second = first + 1; second < offered.size(); ++second) {
      EXPECT_FALSE(same_path(offered[first].path, offered[second].path));
    }
  }
}

// A request that passed the code check just before "New code" must not stamp
// last_seen after it: the window would show a phone connected through a link
// that no longer works. Requests with the code of their link race code
// changes; each round ends with a change to a code that no request carries.
TEST(Concurrency, NewCodeIsNotUndoneByARequestInFlight) {
  testing::TempFolder temp;
  App app{std::make_shared<AppShared>("live-0", temp.path()), 52626};
  AppShared& shared = *app.shared;
  constexpr std::size_t requester_count = 2;
  constexpr int rounds = 100;
  std::atomic<bool> stop{false};
  std::array<std::atomic<std::uint64_t>, requester_count> requests{};
  std::vector<std::thread> requesters;
  for (std::size_t index = 0; index < requester_count; ++index) {
    requesters.emplace_back([&, index] {
      while (!stop.load()) {
        // The phone's link: the code at the time it was scanned.
        const std::string link_code = shared.code();
        if (!link_code.starts_with("dead")) (void)shared.stamp_if_current(link_code, now_secs());
        requests[index].fetch_add(1);
      }
    });
  }
  // Waits until every requester has made `count` more requests, so none that
  // started before is still in flight; bounded in time.
  const auto all_made = [&](std::uint64_t count) {
    std::array<std::uint64_t, requester_count> before{};
    for (std::size_t index = 0; index < requester_count; ++index) before[index] = requests[index].load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (std::size_t index = 0; index < requester_count; ++index) {
      while (requests[index].load() < before[index] + count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
      }
    }
    return true;
  };

  int connected_after_new_code = 0;
  int round = 0;
  // A slow machine (or a sanitizer build) does fewer rounds, never more time.
  const auto rounds_until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (; round < rounds && std::chrono::steady_clock::now() < rounds_until; ++round) {
    shared.replace_code("live-" + std::to_string(round));
    ASSERT_TRUE(all_made(1));
    shared.replace_code("dead-" + std::to_string(round));
    ASSERT_TRUE(all_made(2));
    if (shared.last_seen.load() != 0) ++connected_after_new_code;
  }
  stop.store(true);
  for (std::thread& thread : requesters) thread.join();
  EXPECT_EQ(connected_after_new_code, 0) << "of " << round << " rounds";
  EXPECT_NE(status_at(app, 0x0A000001, now_secs()).to_json().find("\"connected\":false"), std::string::npos);
}

}  // namespace
}  // namespace sorvik
