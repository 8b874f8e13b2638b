/*
 * Finds and drives the outside tailscale program for the webhook agent. Every call goes through
 * runTailscale, which sets one set of limits: the BRISKO_TAILSCALE_TIMEOUT duration (default 30s),
 * a one-second kill grace and a 1 MiB output tail. Status is read by plain text search of the JSON
 * output, not by a JSON parser. Serve and Funnel share publish and differ only in the subcommand
 * word.
 */
#include "runner/tailscale.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::runner {

namespace {

constexpr const char* kAppBundleBinary = "/Applications/Tailscale.app/Contents/MacOS/Tailscale";
constexpr const char* kDownloadPage = "https://tailscale.com/download";

// merge puts stderr into out so publish can quote the tool's complaint. Status leaves it apart so
// only stdout is searched.
proc::Result runTailscale(std::vector<std::string> argv, bool merge) {
  proc::Options o;
  o.argv = std::move(argv);
  o.mergeOutput = merge;
  o.timeout = settings::durationSetting("BRISKO_TAILSCALE_TIMEOUT", std::chrono::seconds(30));
  o.killGrace = std::chrono::seconds(1);
  o.tailLimit = 1 << 20;
  return proc::run(o);
}

// The text after the first `marker` up to the next double quote; "" without either.
std::string quotedAfter(std::string_view text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return "";
  size_t start = at + marker.size();
  size_t end = text.find('"', start);
  if (end == std::string_view::npos) return "";
  return std::string(text.substr(start, end - start));
}

// --bg makes the tool set up the proxy and return rather than stay in the foreground. Failure text
// is the trimmed combined output and then the process's own description.
Status publish(std::string_view mode, const std::string& binary, int port) {
  proc::Result r = runTailscale({binary, std::string(mode), "--bg", fmt::format("http://localhost:{}", port)}, true);
  if (r.ok()) return {};
  return fail(fmt::format("tailscale {}: {} \xe2\x80\x94 {}", mode, trimSpace(r.out), r.describe()));
}

}  // namespace

// The bundle path is taken only when access reports it executable by this process.
brisko::Result<std::string> FindTailscaleBinary() {
  if (auto path = proc::lookPath("tailscale")) return *path;
  if (::access(kAppBundleBinary, X_OK) == 0) return std::string(kAppBundleBinary);
  return fail(fmt::format("tailscale binary not found \xe2\x80\x94 install from {}", kDownloadPage));
}

// Only the first match of each key counts, so for TailscaleIPs this is the first address listed. A
// trailing dot is dropped only from the DNS name.
TailnetStatus parseTailscaleStatus(std::string_view output) {
  TailnetStatus st;
  st.DNSName = quotedAfter(output, "\"DNSName\":\"");
  if (!st.DNSName.empty() && st.DNSName.back() == '.') st.DNSName.pop_back();
  st.Address = quotedAfter(output, "\"TailscaleIPs\":[\"");
  return st;
}

brisko::Result<TailnetStatus> TailscaleStatus(const std::string& binary) {
  proc::Result r = runTailscale({binary, "status", "--self", "--json"}, false);
  if (!r.ok()) return fail("tailscale status: " + r.describe());
  return parseTailscaleStatus(r.out);
}

Status EnableServe(const std::string& binary, int port) { return publish("serve", binary, port); }
Status EnableFunnel(const std::string& binary, int port) { return publish("funnel", binary, port); }

}  // namespace brisko::runner
