/*
 * Turns single JSON-RPC lines into request records, and builds the response line and the result
 * objects for initialize, tools/list and tools/call. decodeRequest and decodeToolCallParams share
 * readText, which treats an absent or null member as empty text. encodeResponse writes the
 * envelope by hand, so the request's id text goes out byte for byte. Results are ordered_json
 * objects, so their keys come out in the order they were set.
 */
#include "mcp/protocol.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"

namespace brisko::mcp {

namespace {

using nlohmann::ordered_json;

// The member's text into `into`; an absent or null member leaves it empty, any other
// type is an error.
Status readText(const nlohmann::json& object, const char* key, std::string& into) {
  auto it = object.find(key);
  // Absent and null are alike: `into` keeps whatever it held, which is empty for a freshly built
  // record.
  if (it == object.end() || it->is_null()) return ok();
  // For example, {"method":5} fails with "method: want a text, got number".
  if (!it->is_string()) return fail(fmt::format("{}: want a text, got {}", key, it->type_name()));
  into = it->get<std::string>();
  return ok();
}

}  // namespace

Result<JsonRpcRequest> decodeRequest(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return fail(parsed.error());
  JsonRpcRequest req;
  // The literal null gives a request with an empty method and no id. handle then answers it as an
  // unknown method, with id null.
  if (parsed->is_null()) return req;
  if (!parsed->is_object()) return fail(fmt::format("want an object, got {}", parsed->type_name()));
  // jsonrpc is read only so that a non-text value is rejected; its content is never compared with
  // "2.0".
  if (auto st = readText(*parsed, "jsonrpc", req.Jsonrpc); !st) return fail(st.error());
  if (auto st = readText(*parsed, "method", req.Method); !st) return fail(st.error());
  // The id goes back exactly as written, so it is taken from the line, not the parsed
  // value (which would turn 1.50 into 1.5). A repeated key counts as the parser counts it:
  // the last one.
  for (const auto& m : json::rawMembers(line)) {
    // The response must be valid UTF-8 even when the id was not.
    if (m.key == "id") req.ID = toValidUTF8(m.value);
  }
  // params is kept whatever its type, null included. Only tools/call looks at it, through
  // decodeToolCallParams.
  if (auto it = parsed->find("params"); it != parsed->end()) req.Params = std::move(*it);
  return req;
}

std::string encodeResponse(const JsonRpcResponse& response) {
  // This prefix fixes the key order: jsonrpc, then id, then result and/or error. ID is spliced in
  // as raw text, so it has to be JSON text already; the default "null" is.
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += response.ID;
  if (response.Result) {
    out += R"(,"result":)";
    out += json::dump(*response.Result);
  }
  if (response.Error) {
    // ordered_json keeps code before message in the output.
    ordered_json e = ordered_json::object();
    e["code"] = response.Error->Code;
    e["message"] = response.Error->Message;
    out += R"(,"error":)";
    out += json::dump(e);
  }
  out += '}';
  return out;
}

// Builds one content block whose Type is "text" and whose Text is the given text. IsError is
// false.
ToolCallResult NewTextResult(std::string text) { return {{{"text", std::move(text)}}, false}; }

ToolCallResult NewErrorResult(std::string text) { return {{{"text", std::move(text)}}, true}; }

ordered_json toJSON(const ToolCallResult& result) {
  ordered_json content = ordered_json::array();
  for (const auto& block : result.Content) {
    ordered_json b = ordered_json::object();
    b["type"] = block.Type;
    b["text"] = block.Text;
    content.push_back(std::move(b));
  }
  ordered_json j = ordered_json::object();
  j["content"] = std::move(content);
  // isError appears only when it is true, so ordinary results carry just "content".
  if (result.IsError) j["isError"] = true;
  return j;
}

Result<ToolCallParams> decodeToolCallParams(const std::optional<nlohmann::json>& params) {
  // Absent params is a decode failure, which handleToolCall answers with kInvalidParams.
  if (!params) return fail("no params");
  ToolCallParams out;
  // Null params gives an empty Name and null Arguments, and the tool runner receives that empty
  // name.
  if (params->is_null()) return out;
  if (!params->is_object()) return fail(fmt::format("params: want an object, got {}", params->type_name()));
  if (auto st = readText(*params, "name", out.Name); !st) return fail(st.error());
  if (auto it = params->find("arguments"); it != params->end() && !it->is_null()) {
    if (!it->is_object()) return fail(fmt::format("arguments: want an object, got {}", it->type_name()));
    // Stored as nlohmann::json, whose objects iterate with their keys sorted.
    out.Arguments = *it;
  }
  return out;
}

ordered_json toJSON(const Tool& tool) {
  ordered_json j = ordered_json::object();
  j["name"] = tool.Name;
  j["description"] = tool.Description;
  // Converting to ordered_json inserts the keys in the source's sorted order, so the schema is
  // written sorted.
  j["inputSchema"] = ordered_json(tool.InputSchema);  // a sorted table stays sorted
  return j;
}

// The keys are written in insertion order: protocolVersion, serverInfo, capabilities.
ordered_json initializeResult(std::string_view version) {
  ordered_json info = ordered_json::object();
  info["name"] = kServerName;
  info["version"] = version;
  ordered_json tools = ordered_json::object();
  tools["listChanged"] = false;
  ordered_json caps = ordered_json::object();
  caps["tools"] = std::move(tools);
  ordered_json j = ordered_json::object();
  j["protocolVersion"] = kProtocolVersion;
  j["serverInfo"] = std::move(info);
  j["capabilities"] = std::move(caps);
  return j;
}

// Tools appear in the order of the vector given.
ordered_json toolsListResult(const std::vector<Tool>& tools) {
  ordered_json list = ordered_json::array();
  for (const auto& t : tools) list.push_back(toJSON(t));
  ordered_json j = ordered_json::object();
  j["tools"] = std::move(list);
  return j;
}

}  // namespace brisko::mcp
