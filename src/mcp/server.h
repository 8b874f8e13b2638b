// The Model Context Protocol server: JSON-RPC 2.0 over a pair of file descriptors, one
// message per line, one request at a time in arrival order. It announces protocol version
// 2024-11-05 and offers the tools of AllTools (mcp/tools.h), nothing else.
//
// The server keeps no state between requests: any method may come first. Every request
// with a method other than "notifications/initialized" gets exactly one answer line; bad
// input of any kind is answered, never a reason to stop. Serving ends at the end of the
// input, on a read error, or once a child program was interrupted (proc::interrupted).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "mcp/protocol.h"

namespace brisko::mcp {

// A line holds at most this many bytes before its "\n" (the reading buffer is one byte
// more, allocated once). A longer line is read to its end without being kept and answered
// with kInvalidRequest "request too large".
inline constexpr std::size_t kMaxLine = (1u << 20) - 1;

// Runs one tool: HandleToolCall, or a replacement in tests.
using ToolRunner = std::function<ToolCallResult(const std::string& name, const nlohmann::json& arguments)>;

class Server {
 public:
  // Reads requests from `in`, writes responses to `out`; the descriptors stay the
  // caller's. `version` is reported in serverInfo.
  Server(int in, int out, std::string version, ToolRunner tools);

  // Serves until the input ends (no error) or reading fails (the read error).
  Status Run();

 private:
  void handle(const JsonRpcRequest& req);
  void handleToolCall(const JsonRpcRequest& req);
  // Writes one line; a response that cannot be encoded is answered kInternalError. A
  // failed write is ignored: the loop goes on (the client may come back to reading).
  void send(const JsonRpcResponse& response);
  void writeResult(const std::string& id, nlohmann::ordered_json result);
  void writeError(const std::string& id, int code, std::string message);

  int in_;
  int out_;
  std::string version_;
  ToolRunner tools_;
};

// The server of this process: it takes over standard input and output for the protocol
// and leaves in their place /dev/null (input) and standard error (output), so that
// nothing a tool or a library does can read a request or write between the responses.
// The protocol descriptors are close-on-exec: programs the tools start never hold them.
Result<Server> NewServer(std::string version);

}  // namespace brisko::mcp
