// The window page's files as every web view gets them, and the addresses the
// window may show.

#include "app/page_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace sorvik {
namespace {

// The names carry no leading slash, as embedded, while a web view asks with one, so the lookup has
// to bridge the two. Each file holds different bytes, so serving the wrong one shows.
constexpr std::array<EmbeddedFile, 4> files{{
    {"index.html", "<!doctype html>"},
    {"style.css", "body{}"},
    {"qr.js", "var qrcode;"},
    {"logo.png", "\x89PNG"},
}};

// An absent `bytes` means the path must give no resource. The empty path and "/" lead to
// index.html, extra leading slashes are passed over, and "%2E" is decoded to a dot before the
// lookup. Letter case counts, ".." leads nowhere, and "%00" does not cut the name short to
// index.html.
TEST(PageFiles, ServesEachFileWithItsTypeAndThePolicy) {
  const struct {
    std::string_view path;
    std::optional<std::string_view> bytes;
    std::string_view type;
  } cases[] = {
      {"", "<!doctype html>", "text/html; charset=utf-8"},
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"/index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"index.html", "<!doctype html>", "text/html; charset=utf-8"},
      {"/style.css", "body{}", "text/css; charset=utf-8"},
      {"/qr%2Ejs", "var qrcode;", "text/javascript; charset=utf-8"},
      {"//logo.png", "\x89PNG", "image/png"},
      {"/missing.png", std::nullopt, ""},
      {"/../index.html", std::nullopt, ""},
      {"/Index.html", std::nullopt, ""},
      {"/index.html%00", std::nullopt, ""},
  };
  for (const auto& entry : cases) {
    const auto resource = page_resource(files, entry.path);
    // Stops here on a mismatch, since the lines below dereference both sides.
    ASSERT_EQ(resource.has_value(), entry.bytes.has_value()) << entry.path;
    if (!resource) continue;
    EXPECT_EQ(resource->bytes, *entry.bytes) << entry.path;
    EXPECT_EQ(resource->content_type, entry.type) << entry.path;
    EXPECT_EQ(resource->security_policy, page_security_policy) << entry.path;
  }
}

TEST(PageFiles, OnlyAddressesUnderThePageOriginAreThePage) {
  // An absent `path` means the address is not the page's, while an empty one is the origin's root.
  // Scheme and host match in any letter case, and the query and fragment are dropped:
  // "app.js?v=1#top" gives "app.js". A host that merely begins with the origin's text, such as
  // sorvik.invalid.example.com, is another host.
  const struct {
    std::string_view origin;
    std::string_view uri;
    std::optional<std::string_view> path;
  } cases[] = {
      {webkit_page_origin, "app://sorvik/index.html", "index.html"},
      {webkit_page_origin, "APP://Sorvik/style.css", "style.css"},
      {webkit_page_origin, "app://other/index.html", std::nullopt},
      {webkit_page_origin, "app:index.html", std::nullopt},
      {webview2_page_origin, "https://sorvik.invalid/app.js?v=1#top", "app.js"},
      {webview2_page_origin, "https://sorvik.invalid/", ""},
      {webview2_page_origin, "https://sorvik.invalid.example.com/app.js", std::nullopt},
      {webview2_page_origin, "http://sorvik.invalid/app.js", std::nullopt},
      {webview2_page_origin, "http://127.0.0.1:9/", std::nullopt},
      {webview2_page_origin, "app://sorvik/index.html", std::nullopt},
  };
  for (const auto& entry : cases) {
    // Both functions must agree on every address, so one expected value checks the two.
    EXPECT_EQ(is_page_uri(entry.origin, entry.uri), entry.path.has_value()) << entry.uri;
    EXPECT_EQ(page_path(entry.origin, entry.uri), entry.path) << entry.uri;
  }
  EXPECT_EQ(page_start_uri(webkit_page_origin), "app://sorvik/index.html");
  EXPECT_EQ(page_start_uri(webview2_page_origin), "https://sorvik.invalid/index.html");
}

}  // namespace
}  // namespace sorvik
