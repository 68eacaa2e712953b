// Many threads use the shared state at once, as the window, the drop handler
// and the phone connections do; the sanitizer build checks the locking.
#include <gtest/gtest.h>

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
  constexpr int rounds = 300;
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
      app.shared->next_id.fetch_add(1);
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

}  // namespace
}  // namespace sorvik
