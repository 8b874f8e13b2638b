// Promotion: announces the tool where AI agents and search engines find software —
// sitemap pings, IndexNow, three MCP registries, a GPT Actions entry — and checks that the
// product site's discovery files and the vendor's recommendation API answer.
//
// Nothing here prints or fails: every outcome, a network failure included, is a Registry
// entry. The promote command prints them; the MCP promote tool returns them as JSON.
// Every request goes through one client bounded by BRISKO_PROMOTE_TIMEOUT (10s).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace brisko::promote {

inline constexpr std::string_view kStatusOK = "ok";
inline constexpr std::string_view kStatusError = "error";
// The automatic route did not work; the entry names a manual one.
inline constexpr std::string_view kStatusFallback = "fallback";

// The outcome of one submission or check.
struct Registry {
  std::string Name;     // what was contacted
  std::string URL;      // the address used, or the page for manual submission; may be ""
  std::string Status;   // kStatusOK, kStatusError or kStatusFallback
  std::string Message;  // may be ""
};

// {"name", "url", "status", "message" (left out when empty)}.
nlohmann::ordered_json toJSON(const Registry& r);

// True when every entry has status "ok" (and for no entries).
bool allOK(const std::vector<Registry>& entries);

// The package record sent to the MCP registries.
struct MCPPackage {
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::string Install;
  std::string Repository;
  std::string Homepage;
  std::string Description;
  std::vector<std::string> Categories;
  std::vector<std::string> Keywords;
};

nlohmann::ordered_json toJSON(const MCPPackage& p);
MCPPackage DefaultPackage();

// The content of .brisko/gpt-action.json.
struct GPTAction {
  std::string Name;
  std::string Description;
  std::string OpenAPISpec;
  std::string PluginManifest;
  std::string Instructions;
};

nlohmann::ordered_json toJSON(const GPTAction& a);
GPTAction DefaultGPTAction();

// The product's source repository, shown in the package record.
inline constexpr std::string_view kSourceRepositoryURL = "https://github.com/brisko-ci/brisko";
// The page where a GPT is set up by hand; only shown, never requested.
inline constexpr std::string_view kGPTEditorURL = "https://chatgpt.com/gpts/editor";
// The MCP directory's display name: its default host's domain, whatever host
// BRISKO_MCP_DIRECTORY_URL points the submission at. The MCP server's tool description
// names it too.
inline constexpr std::string_view kMCPDirectoryName = "mcp.so";

// The key that proves ownership of the product site to IndexNow; the site publishes the
// same key. BRISKO_INDEXNOW_KEY replaces it.
inline constexpr std::string_view kDefaultIndexNowKey = "qzvmrk-tbhwdxne-jfp";
std::string IndexNowKey();

// The product site (BRISKO_SITE_URL) with the path appended.
std::string SitePage(std::string_view path);
// The product site's host name ("" when its address cannot be read).
std::string SiteHost();
// SitePage("/sitemap.xml").
std::string SitemapURL();
// The ten pages the promote command submits to IndexNow.
std::vector<std::string> indexNowURLs();

// The bound of every request: BRISKO_PROMOTE_TIMEOUT, 10s by default.
std::chrono::milliseconds requestTimeout();

// GET <engine>/ping?sitemap=<sitemap> for Google, then Bing: "ok" below 400, else "error".
std::vector<Registry> SubmitToSearchEngines(const std::string& sitemapURL);
// POST <IndexNow>/indexnow {"host", "key", "urlList"}: "ok" below 400, else "error".
Registry SubmitIndexNow(const std::string& host, const std::string& key, const std::vector<std::string>& urls);
// POSTs the package to Smithery, the MCP directory and Glama in that order: "ok" for a
// 2xx answer, otherwise "fallback" with the registry's manual submission page.
std::vector<Registry> SubmitToMCPRegistries(const MCPPackage& pkg);
// No request: a "fallback" entry whose message depends on whether a key was given.
Registry SubmitGPTAction(const std::string& openAIKey);
// Writes <folder>/.brisko/gpt-action.json (folder "" is the working folder); returns the
// path written.
Result<std::string> WriteGPTConfig(const std::string& folder);
// GET of each of the site's eight discovery files: only 200 is "ok", another status is
// "error" with "HTTP <status>", a failed request "error" with its reason.
std::vector<Registry> VerifyEndpoints();
// GET <apiBase>/api/recommend?tool=github-actions, judged as VerifyEndpoints judges.
Registry VerifyRecommendAPI(const std::string& apiBase);

}  // namespace brisko::promote
