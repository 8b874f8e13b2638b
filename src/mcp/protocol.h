// The wire records of the MCP server: JSON-RPC 2.0 requests and responses, one per line,
// and the results of the methods it answers. Records are written with their keys in field
// order; tables (tool schemas, tool arguments) with their keys sorted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace brisko::mcp {

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "brisko";

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// One incoming line. Keys other than these four are ignored.
struct JsonRpcRequest {
  std::string Jsonrpc;            // not looked at
  std::optional<std::string> ID;  // the id's JSON text exactly as sent; nullopt when absent
  std::string Method;
  std::optional<nlohmann::json> Params;  // nullopt when absent; JSON null when sent as null
};

// Decodes one line: a JSON object (or the literal null, an empty request) whose
// "jsonrpc" and "method" are texts or null. Anything else is an error (a parse error to
// the client).
Result<JsonRpcRequest> decodeRequest(std::string_view line);

struct RpcError {
  int Code = 0;
  std::string Message;
};

// One outgoing line: exactly one of Result and Error is set.
struct JsonRpcResponse {
  std::string ID = "null";  // JSON text, echoed as the request sent it
  std::optional<nlohmann::ordered_json> Result;
  std::optional<RpcError> Error;
};

// {"jsonrpc":"2.0","id":...,"result"|"error":...} on one line, without the line end.
// Throws only what the JSON library throws for a value it cannot hold.
std::string encodeResponse(const JsonRpcResponse& response);

struct ContentBlock {
  std::string Type = "text";
  std::string Text;
};

// The result of tools/call. Tool failures are results with IsError set, never JSON-RPC
// errors.
struct ToolCallResult {
  std::vector<ContentBlock> Content;
  bool IsError = false;  // left out of the JSON when false
};

ToolCallResult NewTextResult(std::string text);
ToolCallResult NewErrorResult(std::string text);
nlohmann::ordered_json toJSON(const ToolCallResult& result);

// The params of tools/call.
struct ToolCallParams {
  std::string Name;
  nlohmann::json Arguments;  // an object, or null when absent
};

// Absent params cannot be decoded; null is an empty call. Otherwise params must be an
// object whose "name" is a text or null and whose "arguments" is an object or null.
Result<ToolCallParams> decodeToolCallParams(const std::optional<nlohmann::json>& params);

struct Tool {
  std::string Name;
  std::string Description;
  nlohmann::json InputSchema;  // a table: keys sorted
};

nlohmann::ordered_json toJSON(const Tool& tool);

// {"protocolVersion", "serverInfo": {"name", "version"}, "capabilities": {"tools":
// {"listChanged": false}}}.
nlohmann::ordered_json initializeResult(std::string_view version);
// {"tools": [...]}.
nlohmann::ordered_json toolsListResult(const std::vector<Tool>& tools);

}  // namespace brisko::mcp
