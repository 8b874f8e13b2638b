// The nine tools of the MCP server: their table (names, descriptions, input schemas) and
// their handlers. A handler reads its arguments, calls the component that owns the work
// and returns one text block: a compact JSON document on success, a short plain text with
// IsError set on failure. No handler raises a JSON-RPC error, reads standard input or
// writes standard output: programs it starts get /dev/null as input and have their output
// captured, and the components' log lines go to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/protocol.h"

namespace brisko::mcp {

// The tool table, in the order tools/list reports it; built afresh on every call.
std::vector<Tool> AllTools();

// Runs the tool of that exact (case-sensitive) name with the arguments (an object, or
// null for none); "unknown tool: <name>" for any other name.
ToolCallResult HandleToolCall(const std::string& name, const nlohmann::json& arguments);

// --- argument typing: a value of another JSON type counts as absent ---

// A JSON string, else "".
std::string textArg(const nlohmann::json& arguments, std::string_view key);
// A JSON number cut toward zero (saturating at the limits of int), else 0.
int numberArg(const nlohmann::json& arguments, std::string_view key);
// JSON true or false, else false.
bool boolArg(const nlohmann::json& arguments, std::string_view key);

// --- the handlers ---

ToolCallResult handleInit(const nlohmann::json& arguments);
ToolCallResult handleRun(const nlohmann::json& arguments);
ToolCallResult handleStatus(const nlohmann::json& arguments);
ToolCallResult handleDoctor(const nlohmann::json& arguments);
ToolCallResult handleSecretSet(const nlohmann::json& arguments);
ToolCallResult handleScan(const nlohmann::json& arguments);
ToolCallResult handleRecommend(const nlohmann::json& arguments);
ToolCallResult handleHeal(const nlohmann::json& arguments);
ToolCallResult handlePromote(const nlohmann::json& arguments);

// The doctor's rows {"detail", "name", "ok"} for git, go, node and docker, each version
// command run without a shell in the server's current folder and bounded by
// doctorTimeout(). The directory is required by the tool but not used.
std::vector<nlohmann::ordered_json> runDoctorChecks(const std::string& directory);

// The first pipeline file in the current folder: the first of ".github/workflows/*.yml",
// ".github/workflows/*.yaml", ".gitlab-ci.yml", "bitbucket-pipelines.yml" that matches,
// its first match in lexical order; "" when none does.
std::string findPipelineConfig();

// The display name of a CI tool key ("github-actions" -> "GitHub Actions", any case), or
// the text unchanged.
std::string normalizeTool(std::string_view tool);

// The five product-site pages the promote tool submits to IndexNow.
std::vector<std::string> indexNowURLs();

// The bound of brisko_run: BRISKO_MCP_RUN_TIMEOUT, 5m by default.
std::chrono::milliseconds runTimeout();
// The bound of each doctor command: BRISKO_MCP_DOCTOR_TIMEOUT, 10s by default.
std::chrono::milliseconds doctorTimeout();

}  // namespace brisko::mcp
