// The cache.json reader and the dependency-graph upload.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "intel/cache.h"
#include "intel/upload.h"
#include "support/fake_http.h"
#include "support/kit.h"

namespace brisko::intel {
namespace {

using Entries = std::map<std::string, std::string>;

// Creating a cache only records the path; nothing is read until Load. Loading a missing file fails
// and leaves Entries empty.
TEST(Cache, NewCacheReadsNothing) {
  Cache c = NewCache("/nonexistent/cache.json");
  EXPECT_EQ(c.path(), "/nonexistent/cache.json");
  EXPECT_EQ(c.Entries, Entries{});
  EXPECT_FALSE(c.Load().has_value());
  EXPECT_EQ(c.Entries, Entries{});
}

// The entries member is matched without regard to case, and other members are ignored. An explicit
// null for entries leaves no value, while a whole-file null keeps the empty map. A wrong-typed
// value becomes "" yet the rest still load, although Load then reports failure. Every other
// failure leaves Entries empty.
TEST(Cache, LoadCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::optional<Entries> want;
  } cases[] = {
      {"entries", R"({"entries":{"last_run":"passed","at":"today"},"other":1})", true,
       Entries{{"at", "today"}, {"last_run", "passed"}}},
      {"no entries member", R"({"x":{}})", true, Entries{}},
      {"member name in another case", R"({"Entries":{"a":"b"}})", true, Entries{{"a", "b"}}},
      {"explicit null", R"({"entries":null})", true, std::nullopt},
      {"whole file null", "null", true, Entries{}},
      {"not JSON", "{entries", false, Entries{}},
      {"not an object", "[1,2]", false, Entries{}},
      {"entries of the wrong type", R"({"entries":[1]})", false, Entries{}},
      {"values of the wrong type keep the rest", R"({"entries":{"a":"x","b":1,"c":null,"d":"y"}})", false,
       Entries{{"a", "x"}, {"b", ""}, {"c", ""}, {"d", "y"}}},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    // Each case writes into a fresh folder, so no state carries over between cases.
    dir.write(".brisko/cache.json", c.text);
    Cache cache = NewCache(dir.file(".brisko/cache.json"));
    EXPECT_EQ(cache.Load().has_value(), c.ok) << c.name;
    EXPECT_EQ(cache.Entries, c.want) << c.name;
  }
}

// A slug is exactly owner/repo, each part non-empty and made of letters, digits, '.', '-' or '_'.
// A part that is only "." or ".." is refused, while ".hidden" and "..." pass. Queries, fragments,
// percent signs, spaces, newlines and a third part are all refused.
TEST(Upload, RepoSlugValidation) {
  for (const char* good : {"acme/shop", "a.b/c-d_e", "A1/B2", "x/.hidden", "x/..."}) {
    EXPECT_TRUE(validRepoSlug(good)) << good;
  }
  for (const char* bad : {"", "acme", "acme/", "/shop", "../..", "acme/..", "./shop", "a/b/c", "a/b?x=1",
                          "a/b#f", "a/%2e%2e", "a b/c", "a/b\n"}) {
    EXPECT_FALSE(validRepoSlug(bad)) << bad;
  }
}

// The graph goes as a POST to /api/impact/graph/<slug> with a Bearer token and a JSON content
// type. Keys come out in sorted order (src/a.ts first, although src/b.ts was listed first), values
// keep their listed order, and '<' and '>' are escaped.
TEST(Upload, PostsTheGraphWithTheToken) {
  testkit::FakeHttpServer server;
  server.respond("POST", "/api/impact/graph/acme/shop", 200, "{}");
  DepGraph g{{"src/b.ts", {"src/<c>.ts"}}, {"src/a.ts", {"src/b.ts", "lib/x.js"}}};
  auto st = uploadGraphTo(server.url(), "acme/shop", g, "tok-123", std::chrono::seconds(5));
  ASSERT_TRUE(st.has_value()) << st.error().message();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/impact/graph/acme/shop");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"graph":{"src/a.ts":["src/b.ts","lib/x.js"],"src/b.ts":["src/\u003cc\u003e.ts"]}})");
  EXPECT_EQ(graphBody({}), R"({"graph":{}})");
}

// Any status but 200 is an error whose message carries the status code.
TEST(Upload, FailuresAreErrorsWithoutAddressOrToken) {
  testkit::FakeHttpServer server;
  server.respond("POST", "/api/impact/graph/acme/shop", 500, "boom");
  server.respond("POST", "/api/impact/graph/acme/created", 201, "");
  server.hang("POST", "/api/impact/graph/acme/slow");

  auto st = uploadGraphTo(server.url(), "acme/shop", {}, "tok", std::chrono::seconds(5));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "api returned 500");

  // Only 200 counts as success.
  st = uploadGraphTo(server.url(), "acme/created", {}, "tok", std::chrono::seconds(5));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "api returned 201");

  // The hung endpoint has a 300 ms timeout and must fail well inside 10 s. Its error message must
  // contain neither the token nor the server's address.
  auto start = std::chrono::steady_clock::now();
  st = uploadGraphTo(server.url(), "acme/slow", {}, "secret-tok", std::chrono::milliseconds(300));
  ASSERT_FALSE(st.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(st.error().message().find("secret-tok"), std::string::npos);
  EXPECT_EQ(st.error().message().find("127.0.0.1"), std::string::npos);

  // A slug that could walk to another API path is refused before anything is sent.
  size_t before = server.requestCount();
  // The slug is checked before any request, so the server's count must not change.
  st = uploadGraphTo(server.url(), "../..", {}, "tok", std::chrono::seconds(5));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "repository \"../..\" is not of the form owner/repo");
  EXPECT_EQ(server.requestCount(), before);
}

}  // namespace
}  // namespace brisko::intel
