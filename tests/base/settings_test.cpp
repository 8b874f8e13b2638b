/*
 * Checks how settings are read from environment variables. A host's URL falls back to its default
 * when its variable is unset or empty, and loses trailing slashes either way. Raw reads tell unset
 * from empty, and duration and size settings fall back to their default on anything they cannot
 * parse. Each case sets or clears its variable through a ScopedEnv that lives only for that case's
 * block.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include "support/kit.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace brisko::settings {
namespace {

using namespace std::chrono_literals;

using ::brisko::testkit::ScopedEnv;

// The given name is wrapped as BRISKO_<name>_URL, so SOME_SERVICE is read from
// BRISKO_SOME_SERVICE_URL. Trailing slashes go from the default and the override alike, so
// "/api//" ends as "/api".
TEST(Settings, ServiceURLOverrideAndDefault) {
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt, "https://default.example/base"},
      {"", "https://default.example/base"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"http://127.0.0.1:4000/api//", "http://127.0.0.1:4000/api"},
  };
  for (const auto& c : cases) {
    // A failure is labelled with the case's value, or "<unset>" for nullopt.
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ScopedEnv e("BRISKO_SOME_SERVICE_URL", c.env);
    EXPECT_EQ(serviceURL("SOME_SERVICE", "https://default.example/base/"), c.want);
  }
}

// Each host getter is checked twice: with its variable cleared it returns its default exactly, and
// set to a loopback URL with a trailing slash it returns that URL without the slash.
TEST(Settings, EachHostHasItsVariableAndDefault) {
  struct Case {
    std::string var;
    std::string_view dflt;
    // Points at the getter under test, which takes no arguments and reads its own variable.
    std::string (*get)();
  };
  const Case cases[] = {
      {"BRISKO_VENDOR_API_URL", "https://api.brisko.example", vendorApiURL},
      {"BRISKO_DASHBOARD_URL", "https://app.brisko.example", dashboardURL},
      {"BRISKO_NPM_REGISTRY_URL", "https://registry.npmjs.org", npmRegistryURL},
      {"BRISKO_ANTHROPIC_URL", "https://api.anthropic.com", anthropicURL},
      {"BRISKO_OPENAI_URL", "https://api.openai.com", openaiURL},
      {"BRISKO_GROQ_URL", "https://api.groq.com/openai", groqURL},
      {"BRISKO_DEEPSEEK_URL", "https://api.deepseek.com", deepseekURL},
      {"BRISKO_GEMINI_URL", "https://generativelanguage.googleapis.com", geminiURL},
      {"BRISKO_LOCAL_AI_URL", "http://127.0.0.1:8080", localAiURL},
      {"BRISKO_GITHUB_API_URL", "https://api.github.com", githubApiURL},
      {"BRISKO_GITHUB_RAW_URL", "https://raw.githubusercontent.com", githubRawURL},
      {"BRISKO_BITBUCKET_API_URL", "https://api.bitbucket.org", bitbucketApiURL},
      {"BRISKO_AZURE_DEVOPS_URL", "https://dev.azure.com", azureDevopsURL},
      {"BRISKO_TELEGRAM_API_URL", "https://api.telegram.org", telegramApiURL},
      // promotion
      {"BRISKO_SITE_URL", "https://brisko.example", siteURL},
      {"BRISKO_GOOGLE_PING_URL", "https://www.google.com", googlePingURL},
      {"BRISKO_BING_PING_URL", "https://www.bing.com", bingPingURL},
      {"BRISKO_INDEXNOW_URL", "https://api.indexnow.org", indexNowURL},
      {"BRISKO_SMITHERY_API_URL", "https://registry.smithery.ai", smitheryApiURL},
      {"BRISKO_SMITHERY_URL", "https://smithery.ai", smitheryURL},
      {"BRISKO_MCP_DIRECTORY_URL", "https://mcp.so", mcpDirectoryURL},
      {"BRISKO_GLAMA_URL", "https://glama.ai", glamaURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var);
    {
      ScopedEnv e(c.var, std::nullopt);
      EXPECT_EQ(c.get(), c.dflt);
    }
    {
      ScopedEnv e(c.var, "http://127.0.0.1:9/");
      EXPECT_EQ(c.get(), "http://127.0.0.1:9");
    }
  }
}

// An empty value and an unset variable both read as "" through env; only envSet tells them apart.
TEST(Settings, EnvDistinguishesUnsetFromEmpty) {
  {
    ScopedEnv e("BRISKO_TEST_SETTING", std::nullopt);
    EXPECT_EQ(env("BRISKO_TEST_SETTING"), "");
    EXPECT_FALSE(envSet("BRISKO_TEST_SETTING"));
  }
  {
    ScopedEnv e("BRISKO_TEST_SETTING", "");
    EXPECT_EQ(env("BRISKO_TEST_SETTING"), "");
    EXPECT_TRUE(envSet("BRISKO_TEST_SETTING"));
  }
  {
    ScopedEnv e("BRISKO_TEST_SETTING", "v a l");
    EXPECT_EQ(env("BRISKO_TEST_SETTING"), "v a l");
    EXPECT_TRUE(envSet("BRISKO_TEST_SETTING"));
  }
}

// Values are Go durations with units and fractions, so "1m30s" is 90s and "1.5s" is 1500ms.
// "150us" gives 1ms, not 0. A zero duration is kept, while a bare number, a negative value or a
// leading space falls back to dflt just as an unset variable does.
TEST(Settings, DurationSettingReadsGoDurations) {
  const std::chrono::milliseconds dflt = 30s;
  struct Case {
    std::optional<std::string> env;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {std::nullopt, dflt}, {"", dflt},           {"150ms", 150ms},  {"2s", 2s},       {"1m", 1min},
      {"1m30s", 90s},       {"1.5s", 1500ms},     {"0s", 0ms},       {"150us", 1ms},   {"bogus", dflt},
      {"5", dflt},          {"-1s", dflt},        {" 2s", dflt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ScopedEnv e("BRISKO_TEST_WAIT", c.env);
    EXPECT_EQ(durationSetting("BRISKO_TEST_WAIT", dflt), c.want);
  }
}

// Each exit wait is a duration setting with its own default, 400ms for the update wait and 2s for
// telemetry; a value that does not parse, such as "soon", keeps that default.
TEST(Settings, ExitWaitsKeepTheirDefaultsUnlessSet) {
  struct Case {
    const char* env;
    std::chrono::milliseconds (*read)();
    std::chrono::milliseconds dflt;
  };
  const Case cases[] = {
      {"BRISKO_UPDATE_WAIT", updateWait, 400ms},
      {"BRISKO_TELEMETRY_WAIT", telemetryWait, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    {
      ScopedEnv e(c.env, std::nullopt);
      EXPECT_EQ(c.read(), c.dflt);
    }
    {
      ScopedEnv e(c.env, "50ms");
      EXPECT_EQ(c.read(), 50ms);
    }
    {
      ScopedEnv e(c.env, "soon");
      EXPECT_EQ(c.read(), c.dflt);
    }
  }
}

// Sizes are whole positive byte counts in plain decimal. Zero, a sign, a unit suffix, exponent
// notation, a leading space and a number too large for size_t all fall back to dflt.
TEST(Settings, SizeSettingReadsWholeBytes) {
  const std::size_t dflt = 4096;
  struct Case {
    std::optional<std::string> env;
    std::size_t want;
  };
  const Case cases[] = {
      {std::nullopt, dflt}, {"", dflt}, {"1", 1}, {"8388608", 8388608}, {"0", dflt}, {"-5", dflt},
      {"4MiB", dflt},       {"1e6", dflt}, {" 10", dflt}, {"99999999999999999999999", dflt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    ScopedEnv e("BRISKO_TEST_SIZE", c.env);
    EXPECT_EQ(sizeSetting("BRISKO_TEST_SIZE", dflt), c.want);
  }
}

}  // namespace
}  // namespace brisko::settings
