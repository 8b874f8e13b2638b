// What the agent's HTTP side decides from text alone, apart from the file that includes
// Boost: the listen address and the framing a request may use.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "server/server.h"

namespace brisko::server {

// Splits at the last colon, so "[::1]:8080" yields host "::1" and port 8080; an unbracketed host
// that still holds a colon is refused.
Result<std::pair<std::string, int>> splitHostPort(std::string_view address) {
  auto bad = [&] { return fail(fmt::format("invalid listen address {}", address)); };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();
  }
  int port = -1;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The port text must be wholly consumed by from_chars and fall within 0..65535, so "80x" or
  // "70000" fails.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535) {
    return bad();
  }
  // An empty host, as in ":9000", means listening on 0.0.0.0.
  return std::pair{std::string(host.empty() ? "0.0.0.0" : host), port};
}

Response text(int status, std::string_view message) {
  return {status, "text/plain; charset=utf-8", std::string(message) + "\n"};
}

// Returns no response when the request may proceed; codings from every Transfer-Encoding field are
// pooled and lowercased before judging.
std::optional<Response> framingRefusal(const std::vector<std::string_view>& transferEncodings) {
  if (transferEncodings.empty()) return std::nullopt;
  std::vector<std::string> codings;
  for (std::string_view field : transferEncodings) {
    for (const std::string& coding : splitCSV(field)) codings.push_back(lower(coding));
  }
  if (codings.size() == 1 && codings[0] == "chunked") return std::nullopt;
  const bool chunkedLast = !codings.empty() && codings.back() == "chunked";
  // Chunked missing, not last, or repeated gives 400; for example "gzip" alone is refused here.
  if (!chunkedLast || std::count(codings.begin(), codings.end(), "chunked") > 1) {
    return text(400, "unsupported Transfer-Encoding: only chunked is read");
  }
  // Reached only when chunked ends the list once after other codings, such as "gzip, chunked".
  return text(501, "transfer coding not implemented: only chunked is read");
}

}  // namespace brisko::server
