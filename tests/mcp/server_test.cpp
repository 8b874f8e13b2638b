// The serving loop over plain files: what each input line is answered with, and that the
// loop goes on after every kind of bad input.
#include "mcp/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/strings.h"
#include "support/kit.h"

namespace brisko::mcp {
namespace {

using testkit::TempDir;

ToolCallResult echoTool(const std::string& name, const nlohmann::json&) { return NewTextResult("ran " + name); }

struct Served {
  Status status;
  std::vector<std::string> lines;
};

// Serves `input` from a file and returns the answer lines.
Served serve(const std::string& input, ToolRunner tools = echoTool) {
  TempDir dir;
  const int in = ::open(dir.write("in", input).c_str(), O_RDONLY);
  const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Served s{Server(in, out, "9.9.9", std::move(tools)).Run(), {}};
  ::close(in);
  ::close(out);
  const std::string text = dir.read("out");
  for (auto line : splitLines(text)) {
    if (!line.empty()) s.lines.emplace_back(line);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return s;
}

const std::string kTooLarge = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"request too large"}})";
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";

std::string notFound(const std::string& id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"method not found: )" + method + "\"}}";
}

// A request line of exactly `size` bytes (blanks pad it inside the object).
std::string paddedRequest(size_t size, const std::string& id) {
  std::string head = R"({"id":)" + id + R"(,"method":"pad")";
  return head + std::string(size - head.size() - 1, ' ') + "}";
}

TEST(McpServer, LinesAndTheirAnswers) {
  const std::string input =
      "\n"
      "\r\n"
      "   \n"
      "[{\"id\":1,\"method\":\"initialize\"}]\n"
      "{\"id\":2,\"method\":\"notifications/initialized\"}\r\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "{\"method\":\"notifications/cancelled\"}\n"
      "{\"id\":\"x\",\"method\":\"ping\"}\r\n"
      "{\"id\":3,\"method\":\"tools/call\"}\n"
      "{\"id\":4,\"method\":\"tools/call\",\"params\":[1]}\n"
      "{\"id\":5,\"method\":\"tools/call\",\"params\":{\"name\":\"brisko_run\"}}\n"
      "{\"id\":6,\"method\":\"initialize\"}";  // the last line may lack its line end
  Served s = serve(input);
  ASSERT_TRUE(s.status.has_value());
  const std::vector<std::string> want = {
      kParseError,
      kParseError,
      notFound("null", "notifications/cancelled"),
      notFound(R"("x")", "ping"),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"invalid params"}})",
      R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"invalid params"}})",
      R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"ran brisko_run"}]}})",
      R"({"jsonrpc":"2.0","id":6,"result":{"protocolVersion":"2024-11-05","serverInfo":{"name":"brisko","version":"9.9.9"},"capabilities":{"tools":{"listChanged":false}}}})",
  };
  EXPECT_EQ(s.lines, want);
}

TEST(McpServer, OverlongLinesAreAnsweredAndSkipped) {
  // The longest line kept is one byte short of the buffer; one more is too large, and so
  // is a line many buffers long. Serving goes on after each.
  const std::string input = paddedRequest(kMaxLine, "1") + "\n" + paddedRequest(kMaxLine + 1, "2") + "\n" +
                            std::string(5 * kMaxLine, 'x') + "\n" + R"({"id":3,"method":"after"})" + "\n" +
                            std::string(2 * kMaxLine, '[');  // cut off by the end of input
  Served s = serve(input);
  ASSERT_TRUE(s.status.has_value());
  EXPECT_EQ(s.lines, (std::vector<std::string>{notFound("1", "pad"), kTooLarge, kTooLarge, notFound("3", "after"),
                                               kTooLarge}));
}

TEST(McpServer, AFailingToolIsAnInternalErrorAndServingGoesOn) {
  auto throwing = [](const std::string& name, const nlohmann::json&) -> ToolCallResult {
    if (name == "boom") throw std::runtime_error("boom");
    return NewTextResult("fine");
  };
  Served s = serve(
      "{\"id\":\"a\",\"method\":\"tools/call\",\"params\":{\"name\":\"boom\"}}\n"
      "{\"id\":\"b\",\"method\":\"tools/call\",\"params\":{\"name\":\"ok\"}}\n",
      throwing);
  EXPECT_EQ(s.lines, (std::vector<std::string>{
                         R"({"jsonrpc":"2.0","id":"a","error":{"code":-32603,"message":"internal error"}})",
                         R"({"jsonrpc":"2.0","id":"b","result":{"content":[{"type":"text","text":"fine"}]}})"}));
}

TEST(McpServer, AReadErrorEndsServingWithIt) {
  TempDir dir;
  const int in = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const int out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  Status st = Server(in, out, "1", echoTool).Run();
  ::close(in);
  ::close(out);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "read /dev/stdin: is a directory");
}

TEST(McpServer, AFailedWriteIsIgnored) {
  TempDir dir;
  const int in = ::open(dir.write("in", "{\"id\":1,\"method\":\"x\"}\n{\"id\":2,\"method\":\"y\"}\n").c_str(), O_RDONLY);
  const int out = ::open(dir.write("out", "").c_str(), O_RDONLY);  // every write fails
  Status st = Server(in, out, "1", echoTool).Run();
  ::close(in);
  ::close(out);
  EXPECT_TRUE(st.has_value());
}

}  // namespace
}  // namespace brisko::mcp
