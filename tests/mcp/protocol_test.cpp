/*
 * Tests the line-based JSON-RPC codec of the MCP server. decodeRequest turns one input line into a
 * request whose ID holds the id's JSON text exactly as written, or nothing when there is no id,
 * and whose Method holds the method string. decodeToolCallParams reads name and arguments from
 * optional params. encodeResponse writes jsonrpc, id and then result or error in that order, and
 * initializeResult builds the reply to initialize.
 */
#include "mcp/protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.h"

namespace brisko::mcp {
namespace {

TEST(McpDecodeRequest, KeepsTheIdAsWritten) {
  struct Case {
    const char* line;
    std::optional<std::string> id;
    std::string method;
  };
  // 1.50 stays "1.50" rather than 1.5, a string id keeps its quotes, and spacing inside an object
  // id is kept, so the reply can echo the id byte for byte.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1.50,"method":"initialize"})", "1.50", "initialize"},
      {R"({"id":"abc","method":"tools/list"})", R"("abc")", "tools/list"},
      {R"({"id": -0 , "method":"x"})", "-0", "x"},
      {R"({"id":1e2,"method":"x"})", "1e2", "x"},
      {R"({"id":null,"method":"x"})", "null", "x"},
      {R"({"id":{"a":[1, 2]},"method":"x"})", R"({"a":[1, 2]})", "x"},
      {R"({"method":"notifications/initialized"})", std::nullopt, "notifications/initialized"},
      // The last of repeated keys counts, for the id as for the method.
      {R"({"id":1,"method":"a","id":2,"method":"b"})", "2", "b"},
      // Unknown keys are ignored; null members read as empty.
      {R"({"extra":[{}],"jsonrpc":null,"method":null})", std::nullopt, ""},
      // The literal null is an empty request.
      {"null", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto req = decodeRequest(c.line);
    ASSERT_TRUE(req.has_value()) << c.line << ": " << req.error().message();
    EXPECT_EQ(req->ID, c.id) << c.line;
    EXPECT_EQ(req->Method, c.method) << c.line;
  }
}

TEST(McpDecodeRequest, InvalidUtf8InTheIdIsReplaced) {
  // The 0xff byte is not valid UTF-8 and comes back as U+FFFD (EF BF BD) inside the quoted id.
  auto req = decodeRequest("{\"id\":\"a\xff\",\"method\":\"x\"}");
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->ID, "\"a\xEF\xBF\xBD\"");
}

TEST(McpDecodeRequest, RefusesWhatIsNotOneRequestObject) {
  // Refused: batch arrays, blank lines, bare scalars, two values on one line, method or jsonrpc of
  // the wrong type, and cut-off text.
  for (const char* line : {"[]", R"([{"id":1,"method":"initialize"}])", "   ", "1", R"("text")", "true",
                           R"({"id":1,"method":"x"} {})", R"({"method":5})", R"({"jsonrpc":2})",
                           R"({"method":["tools/list"]})", "{", R"({"id":1,)"}) {
    EXPECT_FALSE(decodeRequest(line).has_value()) << line;
  }
  // Nesting far beyond any real request is refused, not recursed into.
  std::string deep = R"({"id":1,"method":"x","params":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_FALSE(decodeRequest(deep).has_value());
}

TEST(McpDecodeToolCallParams, AbsentFailsNullIsAnEmptyCall) {
  EXPECT_FALSE(decodeToolCallParams(std::nullopt).has_value());
  auto empty = decodeToolCallParams(nlohmann::json(nullptr));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Name, "");
  EXPECT_TRUE(empty->Arguments.is_null());

  struct Case {
    const char* params;
    bool ok;
  };
  // Arguments must be an object or null, and name a string or null; params that are not an object
  // fail outright.
  const Case cases[] = {
      {R"({"name":"brisko_run","arguments":{"directory":"/x"}})", true},
      {R"({"name":"nope"})", true},
      {R"({"name":null,"arguments":null})", true},
      {R"({"name":"x","arguments":[]})", false},
      {R"({"name":"x","arguments":"dir"})", false},
      {R"({"name":7})", false},
      {"[]", false},
      {R"("brisko_run")", false},
  };
  for (const auto& c : cases) {
    auto params = json::parse(c.params);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(decodeToolCallParams(*params).has_value(), c.ok) << c.params;
  }
}

TEST(McpEncode, RecordsInFieldOrder) {
  EXPECT_EQ(encodeResponse({.ID = "1.50", .Result = toJSON(NewTextResult("<ok> & done"))}),
            R"({"jsonrpc":"2.0","id":1.50,"result":{"content":[{"type":"text","text":"\u003cok\u003e \u0026 done"}]}})");
  EXPECT_EQ(encodeResponse({.ID = R"("a")", .Result = toJSON(NewErrorResult("unknown tool: x"))}),
            R"({"jsonrpc":"2.0","id":"a","result":{"content":[{"type":"text","text":"unknown tool: x"}],"isError":true}})");
  // A response with no ID writes "id":null; kParseError is written as code -32700.
  EXPECT_EQ(encodeResponse({.Error = RpcError{kParseError, "parse error"}}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})");
  // Text cut in the middle of a character still makes a valid line.
  EXPECT_EQ(encodeResponse({.ID = "2", .Result = toJSON(NewTextResult("\xe2\x9c"))}),
            R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"\ufffd\ufffd"}]}})");
  EXPECT_EQ(json::dump(initializeResult("1.2.3")),
            R"({"protocolVersion":"2024-11-05","serverInfo":{"name":"brisko","version":"1.2.3"},)"
            R"("capabilities":{"tools":{"listChanged":false}}})");
}

}  // namespace
}  // namespace brisko::mcp
