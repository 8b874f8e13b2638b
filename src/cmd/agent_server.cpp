// The webhook agent server: every form of the agent command other than "agent run".
// It takes no flags of its own besides --tailscale=off|serve|funnel; every other word,
// help words included, is ignored and the server starts.
#include <cstdio>

#include <fmt/format.h>

#include "base/paths.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "runner/tailscale.h"
#include "server/server.h"

namespace brisko {

namespace {

// The last --tailscale=<mode> argument wins; "off" without one.
std::string tailscaleMode(const Args& args) {
  std::string mode = "off";
  for (const std::string& a : args) {
    if (a == "--tailscale=off") mode = "off";
    if (a == "--tailscale=serve") mode = "serve";
    if (a == "--tailscale=funnel") mode = "funnel";
  }
  return mode;
}

// Publishes the agent's port through tailscale and returns the address to listen on:
// the loopback address when the tailnet is up (Serve and Funnel forward to localhost),
// else the fallback.
std::string setupTailscale(const std::string& mode, int port, const std::string& fallback) {
  auto binary = runner::FindTailscaleBinary();
  if (!binary) {
    cli::Warn(binary.error().message());
    cli::Info("Falling back to direct binding");
    return fallback;
  }
  std::string addr = fallback;
  if (auto st = runner::TailscaleStatus(*binary); st && !st->Address.empty()) {
    addr = fmt::format("127.0.0.1:{}", port);
    cli::Success(fmt::format("Tailnet: {} ({})", st->DNSName, st->Address));
  }
  if (mode == "serve") {
    if (auto st = runner::EnableServe(*binary, port); !st) {
      cli::Warn("Tailscale Serve: " + st.error().message());
    } else {
      cli::Success("Tailscale Serve enabled (private tailnet)");
    }
  } else if (mode == "funnel") {
    if (auto st = runner::EnableFunnel(*binary, port); !st) {
      cli::Warn("Tailscale Funnel: " + st.error().message());
    } else {
      cli::Success("Tailscale Funnel enabled (public internet)");
    }
  }
  return addr;
}

}  // namespace

Status cmdAgent(const ContextPtr&, const Args& args) {
  // An unreadable working folder leaves the root empty; every event then ends in "error".
  const std::string root = fs::currentDir().value_or("");
  // Event runs must not read the credentials in its environment through /proc.
  if (auto st = server::protectFromChildren(); !st) return st;
  std::vector<std::string> warnings;
  auto setup = server::providersFromCredentials(server::credentialLookup(root, &warnings));
  // Read once: from here on they live in the providers only.
  server::forgetCredentialVariables();
  warnings.insert(warnings.end(), setup.warnings.begin(), setup.warnings.end());
  server::Server srv(root);
  for (auto& [route, provider] : setup.providers) srv.RegisterProvider(route, provider);

  cli::Header("Brisko Agent");
  for (const std::string& w : warnings) cli::Warn(w);

  std::string address = server::listenAddress();
  auto hostPort = server::splitHostPort(address);
  if (!hostPort) return fail(hostPort.error());
  if (std::string mode = tailscaleMode(args); mode != "off") address = setupTailscale(mode, hostPort->second, address);

  auto listener = server::Listener::Listen(srv, address);
  if (!listener) return fail(listener.error());
  // An interrupt that ended a run stops serving once the run is cleaned up; the entry
  // point then ends the process by that signal.
  srv.StartWorker([l = listener->get()] { l->Stop(); });
  cli::Info(fmt::format("Webhook server listening on {}", (*listener)->Address()));
  cli::Info("Press Ctrl+C to stop");
  std::fflush(stdout);
  auto served = (*listener)->Run();
  srv.StopWorker();
  if (!served) return fail(served.error());
  return ok();
}

}  // namespace brisko
