// The mcp command: serves the tool to an AI agent over standard input and output until
// the agent closes the input. Every argument is ignored, help words included: the agent
// starts the command, and its standard output must carry nothing but protocol lines.
#include <csignal>
#include <cstdio>

#include "base/version.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "mcp/server.h"

namespace brisko {

Status cmdMCP(const ContextPtr&, const Args&) {
  const std::string line = cli::InfoLine("Starting MCP server (stdio)...");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // A client that stops reading must not end the server through SIGPIPE: the failed
  // write is ignored and the loop goes on to the end of the input.
  std::signal(SIGPIPE, SIG_IGN);
  auto server = mcp::NewServer(std::string(version()));
  if (!server) return fail(server.error());
  return server->Run();
}

}  // namespace brisko
