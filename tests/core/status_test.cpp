// The status snapshot the window polls once a second: its bytes, its
// lists and when it reports the phone as connected.
#include "core/status.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "platform/firewall_hint.hpp"
#include "platform/path_encoding.hpp"
#include "support/temp_folder.hpp"

namespace sorvik {
namespace {

namespace fs = std::filesystem;

constexpr Ipv4 lan_address = (192u << 24) | (168u << 16) | (1u << 8) | 20u;

// Every member in its place and every text quoted by hand here, so a change
// in how the snapshot is written shows. The firewall advice is the system's
// own sentence, for the port the server really listens on (not the preferred one).
TEST(Status, SnapshotJsonBytes) {
  constexpr std::uint16_t port = 40123;
  const std::string hint = firewall_hint(port);
  ASSERT_EQ(hint.find_first_of(std::string("\"\\\n\t", 4)), std::string::npos) << "quoted by hand below";
  // A backslash must be escaped and an invalid byte shown as U+FFFD.
  App app{std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", path_from_utf8("/data/C:\\in\xff")), port};
  app.shared->add_received({"first.jpg", 10});
  app.shared->add_received({"sec\"ond\t.txt", 0});
  const Transfer arriving = app.shared->transfers.start(TransferDirection::upload, "trip/\"a\".jpg", 300, 100);
  app.shared->phones.seen(lan_address + 5, "Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", 995);
  EXPECT_EQ(status_at(app, lan_address, 1000).to_json(),
            "{\"link\":\"http://192.168.1.20:40123/0123456789abcdef0123456789abcdef/\",\"connected\":false,"
            "\"folder\":\"/data/C:\\\\in\xEF\xBF\xBD\",\"offered\":[],"
            "\"received\":[{\"id\":0,\"name\":\"sec\\\"ond\\t.txt\",\"size\":0},"
            "{\"id\":1,\"name\":\"first.jpg\",\"size\":10}],"
            "\"firewall\":\"" +
                hint +
                "\",\"texts_received\":[],\"texts_sent\":[],"
                "\"transfers\":[{\"id\":1,\"direction\":\"upload\",\"name\":\"trip/\\\"a\\\".jpg\",\"bytes\":100,"
                "\"size\":300,\"speed\":0,\"paused\":false,\"idle\":0}],"
                "\"phones\":[{\"address\":\"192.168.1.25\",\"label\":\"Android \xC2\xB7 Firefox\",\"seen\":0}],"
                "\"notify\":true}");
}

// Offered files and texts both ways, each list's members in their order and
// every text written out here by hand.
TEST(Status, SnapshotJsonBytesWithFilesAndTexts) {
  App app{std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", path_from_utf8("/in")), std::nullopt};
  const testing::TempFolder offered;
  std::ofstream(offered.path() / "report.pdf") << "12345";
  ASSERT_TRUE(app.shared->offer_file(offered.path() / "report.pdf"));
  app.shared->texts_from_phone.add("line one\r\nline \"two\"");
  app.shared->texts_to_phone.add("https://example.org/a");
  app.shared->texts_to_phone.add("tab\there");
  app.shared->last_seen.store(995);
  EXPECT_EQ(status_at(app, std::nullopt, 1000).to_json(),
            R"({"link":null,"connected":true,"folder":"/in","offered":[{"id":1,"name":"report.pdf","size":5}],)"
            R"("received":[],"firewall":null,)"
            R"("texts_received":[{"id":1,"preview":"line one\nline \"two\"","cut":false,"link":false}],)"
            R"("texts_sent":[{"id":2,"preview":"tab\there","cut":false,"link":false},)"
            R"({"id":1,"preview":"https://example.org/a","cut":false,"link":true}],)"
            R"("transfers":[],"phones":[],"notify":true})");
}

// The window's status writes names as its JSON library always has: short
// escapes where JSON has them, \u00XX for the other control characters.
TEST(Status, NamesAreJsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", R"("plain.txt")"},   {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"}, {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é😀", "\"\x7f/é😀\""},
  };
  for (const auto& [name, quoted] : cases) {
    SCOPED_TRACE(quoted);
    App app{std::make_shared<AppShared>("0123456789abcdef0123456789abcdef", "/in"), 52626};
    app.shared->add_received({name, 7});
    const std::string json = status_at(app, lan_address, 1000).to_json();
    EXPECT_NE(json.find(",\"received\":[{\"id\":0,\"name\":" + quoted + ",\"size\":7}],"), std::string::npos) << json;
  }
}

TEST(Status, LinkNeedsBothAnAddressAndAPort) {
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), 52626};
  EXPECT_EQ(status_at(app, std::nullopt, 5).link, std::nullopt);
  app.port.reset();
  EXPECT_EQ(status_at(app, lan_address, 5).link, std::nullopt);
  EXPECT_NE(status_at(app, lan_address, 5).to_json().find("\"link\":null"), std::string::npos);
  // Without a server there is no port to let through.
  EXPECT_NE(status_at(app, lan_address, 5).to_json().find("\"firewall\":null"), std::string::npos);
}

TEST(Status, ReceivedIdsArePositionsNewestFirst) {
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), std::nullopt};
  for (const char* name : {"one", "two", "three"}) app.shared->add_received({name, 1});
  auto received = status_at(app, std::nullopt, 5).received;
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].name, "three");
  EXPECT_EQ(received[2].id, 2u);
  app.shared->add_received({"four", 1});
  received = status_at(app, std::nullopt, 5).received;
  EXPECT_EQ(received[1].name, "three");
  EXPECT_EQ(received[1].id, 1u);
}

TEST(Status, ConnectedForEightWholeSecondsAfterTheLastRequest) {
  struct Case {
    std::uint64_t last_seen;
    std::uint64_t now;
    bool connected;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1000, 1008, true}, {1000, 1009, false}, {1000, 999, true},  // clock went back
      {0, 1000, false},   {0, 8, true},
  };
  App app{std::make_shared<AppShared>("c0de", fs::path("/r")), 52626};
  for (const Case& item : cases) {
    SCOPED_TRACE(::testing::Message() << "last_seen " << item.last_seen << " now " << item.now);
    app.shared->last_seen.store(item.last_seen);
    EXPECT_EQ(status_at(app, std::nullopt, item.now).connected, item.connected);
  }
}

}  // namespace
}  // namespace sorvik
