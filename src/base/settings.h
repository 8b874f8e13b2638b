// Settings read from the environment: the address of every outside host the program
// talks to, and the waits that tests must be able to shorten.
//
// Each host has a built-in default and a variable BRISKO_<NAME>_URL that replaces it
// (tests point these at a fake server on 127.0.0.1):
//
//   name           variable                    default
//   VENDOR_API     BRISKO_VENDOR_API_URL       https://api.brisko.example
//   DASHBOARD      BRISKO_DASHBOARD_URL        https://app.brisko.example
//   NPM_REGISTRY   BRISKO_NPM_REGISTRY_URL     https://registry.npmjs.org
//   ANTHROPIC      BRISKO_ANTHROPIC_URL        https://api.anthropic.com
//   OPENAI         BRISKO_OPENAI_URL           https://api.openai.com
//   GROQ           BRISKO_GROQ_URL             https://api.groq.com/openai
//   DEEPSEEK       BRISKO_DEEPSEEK_URL         https://api.deepseek.com
//   GEMINI         BRISKO_GEMINI_URL           https://generativelanguage.googleapis.com
//   LOCAL_AI       BRISKO_LOCAL_AI_URL         http://127.0.0.1:8080
//   GITHUB_API     BRISKO_GITHUB_API_URL       https://api.github.com
//   GITHUB_RAW     BRISKO_GITHUB_RAW_URL       https://raw.githubusercontent.com
//   BITBUCKET_API  BRISKO_BITBUCKET_API_URL    https://api.bitbucket.org
//   AZURE_DEVOPS   BRISKO_AZURE_DEVOPS_URL     https://dev.azure.com
//   TELEGRAM_API   BRISKO_TELEGRAM_API_URL     https://api.telegram.org
//
// The vendor API serves telemetry, run reports, registration, graph upload, skills and
// promotion. BRISKO_API_URL is a different, narrower setting (artifact put and
// publish-event only) so a host set for artifacts never receives other calls' tokens.
// Later services add a row here and a function below.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace brisko::settings {

inline constexpr std::string_view kDefaultVendorApiURL = "https://api.brisko.example";
inline constexpr std::string_view kDefaultDashboardURL = "https://app.brisko.example";
inline constexpr std::string_view kDefaultNpmRegistryURL = "https://registry.npmjs.org";
inline constexpr std::string_view kDefaultAnthropicURL = "https://api.anthropic.com";
inline constexpr std::string_view kDefaultOpenAIURL = "https://api.openai.com";
inline constexpr std::string_view kDefaultGroqURL = "https://api.groq.com/openai";
inline constexpr std::string_view kDefaultDeepSeekURL = "https://api.deepseek.com";
inline constexpr std::string_view kDefaultGeminiURL = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kDefaultLocalAIURL = "http://127.0.0.1:8080";
inline constexpr std::string_view kDefaultGitHubApiURL = "https://api.github.com";
inline constexpr std::string_view kDefaultGitHubRawURL = "https://raw.githubusercontent.com";
inline constexpr std::string_view kDefaultBitbucketApiURL = "https://api.bitbucket.org";
inline constexpr std::string_view kDefaultAzureDevOpsURL = "https://dev.azure.com";
inline constexpr std::string_view kDefaultTelegramApiURL = "https://api.telegram.org";

// BRISKO_<name>_URL when set and not empty, else defaultURL; trailing "/" removed.
std::string serviceURL(std::string_view name, std::string_view defaultURL);

std::string vendorApiURL();
std::string dashboardURL();
std::string npmRegistryURL();
std::string anthropicURL();
std::string openaiURL();
std::string groqURL();
std::string deepseekURL();
std::string geminiURL();
std::string localAiURL();
std::string githubApiURL();
std::string githubRawURL();
std::string bitbucketApiURL();
std::string azureDevopsURL();
std::string telegramApiURL();

// Promotion (the promote command and the MCP promote tool). Each is a base address,
// which may hold a path, that the request's own path is appended to:
//
//   name              variable                      default
//   SITE              BRISKO_SITE_URL               https://brisko.example (the product site)
//   GOOGLE_PING       BRISKO_GOOGLE_PING_URL        https://www.google.com
//   BING_PING         BRISKO_BING_PING_URL          https://www.bing.com
//   INDEXNOW          BRISKO_INDEXNOW_URL           https://api.indexnow.org
//   SMITHERY_API      BRISKO_SMITHERY_API_URL       https://registry.smithery.ai
//   SMITHERY          BRISKO_SMITHERY_URL           https://smithery.ai
//   MCP_DIRECTORY     BRISKO_MCP_DIRECTORY_URL      https://mcp.so
//   GLAMA             BRISKO_GLAMA_URL              https://glama.ai
inline constexpr std::string_view kDefaultSiteURL = "https://brisko.example";
inline constexpr std::string_view kDefaultGooglePingURL = "https://www.google.com";
inline constexpr std::string_view kDefaultBingPingURL = "https://www.bing.com";
inline constexpr std::string_view kDefaultIndexNowURL = "https://api.indexnow.org";
inline constexpr std::string_view kDefaultSmitheryApiURL = "https://registry.smithery.ai";
inline constexpr std::string_view kDefaultSmitheryURL = "https://smithery.ai";
inline constexpr std::string_view kDefaultMcpDirectoryURL = "https://mcp.so";
inline constexpr std::string_view kDefaultGlamaURL = "https://glama.ai";

std::string siteURL();
std::string googlePingURL();
std::string bingPingURL();
std::string indexNowURL();
std::string smitheryApiURL();
std::string smitheryURL();
std::string mcpDirectoryURL();
std::string glamaURL();

// The variable's value; "" when unset.
std::string env(std::string_view name);
// True when the variable exists, even with an empty value.
bool envSet(std::string_view name);

// A duration in Go's notation ("150ms", "2s", "1m30s") from the variable; the default
// when it is unset, empty, malformed or negative. A value below 1ms that is not zero
// counts as 1ms, so a short wait never turns into "no limit".
std::chrono::milliseconds durationSetting(std::string_view envName, std::chrono::milliseconds dflt);

// A size in bytes from the variable, written as a whole number ("4194304"); the default
// when it is unset, empty, malformed or zero.
std::size_t sizeSetting(std::string_view envName, std::size_t dflt);

// How long the program waits at exit for background work it started:
//
//   variable               default  work
//   BRISKO_UPDATE_WAIT     400ms    the update refresh, after a command that succeeded
//   BRISKO_TELEMETRY_WAIT  2s       a telemetry post a command started
inline constexpr std::chrono::milliseconds kDefaultUpdateWait{400};
inline constexpr std::chrono::milliseconds kDefaultTelemetryWait{2000};

std::chrono::milliseconds updateWait();
std::chrono::milliseconds telemetryWait();

}  // namespace brisko::settings
