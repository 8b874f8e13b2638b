// The user configuration file and the telemetry event built from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include <unistd.h>

#include "account/telemetry.h"
#include "account/userconfig.h"
#include "base/fs.h"
#include "base/walk.h"
#include "support/kit.h"

namespace brisko::account {
namespace {

using testkit::TempDir;

// Points HOME at a temporary folder for each test and puts the previous value back afterwards, so
// the configuration under .brisko is always the test's own.
class UserConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* h = std::getenv("HOME");
    oldHome_ = h ? h : "";
    setenv("HOME", home.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", oldHome_.c_str(), 1); }

  // Lists the moved-aside copies directly inside .brisko, whose names start with
  // config.json.corrupt-. Walk errors are ignored, so a missing folder gives an empty list.
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> out;
    (void)fs::walk(home.file(".brisko"), {.maxDepth = 1}, [&](const std::string& rel, bool, int) {
      if (rel.rfind("config.json.corrupt-", 0) == 0) out.push_back(rel);
      return fs::WalkAction::Continue;
    });
    return out;
  }

  TempDir home;

 private:
  std::string oldHome_;
};

TEST_F(UserConfig, SavesEveryFieldWithPrivateModes) {
  briskoConfig c;
  c.Token = "tok-123";
  c.Email = "dev@example.com";
  c.NoTelemetry = true;
  ASSERT_TRUE(saveConfig(c));
  // The file is indented JSON with keys in field order. Fields left empty or false, such as the
  // name and telemetry_seen, are left out.
  EXPECT_EQ(home.read(".brisko/config.json"),
            "{\n  \"token\": \"tok-123\",\n  \"email\": \"dev@example.com\",\n  \"no_telemetry\": true\n}");
  struct stat st {};
  ASSERT_EQ(::stat(home.file(".brisko").c_str(), &st), 0);
  // The folder is owner-only 0700 and the file 0600, since the file holds the login token.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(home.file(".brisko/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto back = loadConfig();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Token, "tok-123");
  EXPECT_TRUE(back->NoTelemetry);
  EXPECT_FALSE(back->TelemetrySeen);
  EXPECT_EQ(loadAuthToken(), "tok-123");
}

TEST_F(UserConfig, UnreadableFilesAreMovedAsideBeforeSaving) {
  struct Case {
    const char* name;
    const char* content;
  };
  // Three kinds of unreadable file: broken JSON, a JSON value that is not an object, and a known
  // key with the wrong type. Each loads as nothing and gives no token.
  const Case cases[] = {
      {"not json", "{\"token\": \"abc\""},
      {"not an object", "[1,2]"},
      {"wrong type for a known key", "{\"token\": \"abc\", \"no_telemetry\": \"yes\"}"},
  };
  for (const auto& c : cases) {
    // The folder is cleared on each pass so that exactly one aside copy is expected.
    fs::removeAll(home.file(".brisko"));
    home.write(".brisko/config.json", c.content);
    EXPECT_FALSE(loadConfig().has_value()) << c.name;
    EXPECT_EQ(loadAuthToken(), "") << c.name;
    testing::internal::CaptureStderr();
    // Saving over an unreadable file does not fail. The old file is first moved aside with a note
    // on standard error, and the copy keeps its exact bytes.
    ASSERT_TRUE(saveConfig(briskoConfig{.Token = "new"})) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be read; moved it to"), std::string::npos) << c.name << ": " << err;
    auto aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(home.read(".brisko/" + aside[0]), c.content) << c.name;
    EXPECT_EQ(loadAuthToken(), "new") << c.name;
  }

  // A config.json that cannot be read at all (here: a folder) is kept aside as well.
  fs::removeAll(home.file(".brisko"));
  // A folder named config.json cannot be read as a file; it is moved aside too, and the new file
  // is written in its place.
  ASSERT_TRUE(fs::mkdirAll(home.file(".brisko/config.json")));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(saveConfig(briskoConfig{.Token = "new"}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(asideFiles().size(), 1u);
  EXPECT_EQ(loadAuthToken(), "new");
}

TEST_F(UserConfig, OptOutReadsOnlyTheExactValue) {
  struct Case {
    const char* env;  // nullptr: unset
    bool configOptOut;
    bool optedOut;
  };
  // Only the exact environment value "1" opts out; "true" and "0" do not. The saved no_telemetry
  // flag opts out on its own, whatever the environment holds.
  const Case cases[] = {
      {"1", false, true}, {"true", false, false}, {"0", false, false},
      {nullptr, false, false}, {nullptr, true, true}, {"true", true, true},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("BRISKO_NO_TELEMETRY", c.env, 1);
    } else {
      unsetenv("BRISKO_NO_TELEMETRY");
    }
    ASSERT_TRUE(saveConfig(briskoConfig{.NoTelemetry = c.configOptOut}));
    EXPECT_EQ(telemetryOptedOut(), c.optedOut) << (c.env ? c.env : "(unset)") << " " << c.configOptOut;
  }
  unsetenv("BRISKO_NO_TELEMETRY");
}

TEST_F(UserConfig, TelemetryIdentityFillsOnlyEmptyFields) {
  // Name is already set and Email is empty, so the telemetry save should fill only Email and keep
  // every other field, the opt-out included.
  ASSERT_TRUE(saveConfig(briskoConfig{.Token = "t", .Name = "Kept Name", .NoTelemetry = true}));
  saveTelemetryConfig("dev@example.com", "Other Name");
  auto c = loadConfig();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Token, "t");
  EXPECT_EQ(c->Email, "dev@example.com");
  EXPECT_EQ(c->Name, "Kept Name");
  EXPECT_TRUE(c->NoTelemetry);
}

TEST(Telemetry, HashEmailNormalises) {
  EXPECT_EQ(hashEmail(""), "");
  // SHA-256 of "dev@example.com".
  const std::string want = hashEmail("dev@example.com");
  EXPECT_EQ(want.size(), 64u);
  EXPECT_EQ(want.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Case and surrounding whitespace, newline included, are removed before hashing.
  EXPECT_EQ(hashEmail("  Dev@Example.COM \n"), want);
  EXPECT_NE(hashEmail("dev2@example.com"), want);
  EXPECT_EQ(hashEmail("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Telemetry, EventBody) {
  // A whole-second time plus 900 ms. The timestamp is written in UTC to whole seconds, so the
  // fraction does not appear.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1704164645)) + std::chrono::milliseconds(900);
  // The duplicate go stack is dropped and first-seen order kept. The name is escaped like other
  // JSON text, and the repo remote is hashed with the same function as the email.
  std::string body = telemetryBody("run", {"go", "node", "go"}, "abc", "Dev <&>", "git@host:o/r.git", now);
  EXPECT_EQ(body, std::string("{\"event\":\"run\",\"email_hash\":\"") + hashEmail("abc") +
                      "\",\"name\":\"Dev \\u003c\\u0026\\u003e\",\"stacks\":[\"go\",\"node\"],\"os\":\"" +
                      std::string(buildOS()) + "\",\"arch\":\"" + std::string(buildArch()) + "\",\"version\":\"" +
                      BRISKO_VERSION + "\",\"repo\":\"" + hashEmail("git@host:o/r.git") +
                      "\",\"timestamp\":\"2024-01-02T03:04:05Z\"}");
  // Empty values are left out.
  EXPECT_EQ(telemetryBody("init", {}, "", "", "", now),
            std::string("{\"event\":\"init\",\"os\":\"") + std::string(buildOS()) + "\",\"arch\":\"" +
                std::string(buildArch()) + "\",\"version\":\"" + BRISKO_VERSION +
                "\",\"timestamp\":\"2024-01-02T03:04:05Z\"}");
}

}  // namespace
}  // namespace brisko::account
