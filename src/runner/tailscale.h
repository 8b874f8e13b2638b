// The outside `tailscale` program, for publishing the webhook agent on the user's tailnet
// (Serve) or on the public internet (Funnel). Each call is bounded by
// BRISKO_TAILSCALE_TIMEOUT (default 30s).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::runner {

// "tailscale" on PATH, else the macOS application bundle's program when it is executable;
// else "tailscale binary not found — install from <download page>".
brisko::Result<std::string> FindTailscaleBinary();

struct TailnetStatus {
  std::string DNSName;  // without its trailing "."; "" when not told
  std::string Address;  // the first Tailscale IP; "" when not told
};
// "tailscale status --self --json", read as text (error: "tailscale status: <cause>").
brisko::Result<TailnetStatus> TailscaleStatus(const std::string& binary);
// The search behind TailscaleStatus, on the command's output.
TailnetStatus parseTailscaleStatus(std::string_view output);

// "tailscale serve --bg http://localhost:<port>"; error "tailscale serve: <output> — <cause>".
Status EnableServe(const std::string& binary, int port);
// The same with "funnel"; error "tailscale funnel: <output> — <cause>".
Status EnableFunnel(const std::string& binary, int port);

}  // namespace brisko::runner
