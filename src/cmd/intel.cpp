// brisko intel: who keeps which files alive, read from one git log call.
#include "cmd/intel.h"

#include <optional>

#include <fmt/format.h>

#include "base/gotext.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

// A whole decimal number with an optional sign; nullopt when malformed or out of range.
std::optional<long long> parseInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long n = 0;
  // The negative limit is one larger because INT64_MIN's magnitude, 9223372036854775808, has no
  // positive long long.
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Rejects the digit before it is added: n * 10 + d stays within limit exactly when n <= (limit
    // - d) / 10. For example, with n = 922337203685477580, d = 7 passes and reaches
    // 9223372036854775807, while d = 8 gives (limit - 8) / 10 = 922337203685477579 < n and is
    // refused.
    if (n > (limit - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // That one magnitude is turned into INT64_MIN directly, because casting it to long long before
  // negating would not fit.
  if (neg) return n == 9223372036854775808ULL ? INT64_MIN : -static_cast<long long>(n);
  return static_cast<long long>(n);
}

void printUsageLine() { cli::Print(intelUsage() + "\n"); }

}  // namespace

const std::vector<flagSpec>& intelFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--since", .takesValue = true, .valueName = "<duration>"},
      {.name = "--top", .takesValue = true, .valueName = "N"},
      {.name = "--json"},
  };
  return specs;
}

std::string intelUsage() {
  std::string s = "Usage: brisko intel <bus-factor|hotspots>";
  // Flags appear in the order of intelFlagSpecs, so a spec added there shows up in the usage line.
  for (const auto& f : intelFlagSpecs()) s += " [" + f.name + (f.takesValue ? "=" + f.valueName : "") + "]";
  return s;
}

intelOptions parseIntelFlags(const Args& rest) {
  intelOptions o;
  for (const auto& a : rest) {
    const size_t eq = a.find('=');
    // The text before '=' names the flag; without '=', substr(0, npos) takes the whole word.
    const flagSpec* f = findFlag(intelFlagSpecs(), std::string_view(a).substr(0, eq));
    // Unknown words are skipped, and so are words whose form does not match the spec: "--top"
    // without a value and "--json=1" both count for nothing. A later repeat of a flag overwrites
    // an earlier one.
    if (!f || f->takesValue != (eq != std::string::npos)) continue;
    const std::string_view value = f->takesValue ? std::string_view(a).substr(eq + 1) : std::string_view();
    if (f->name == "--since") {
      // A duration that parseDuration rejects keeps the earlier value, or the default of 8760
      // hours.
      if (auto d = gotext::parseDuration(value)) o.since = *d;
    } else if (f->name == "--top") {
      // Zero, negative or malformed counts keep the earlier value, or 20; "--top=0" is ignored.
      if (auto n = parseInt(value); n && *n > 0) o.top = *n;
    } else {
      o.json = true;
    }
  }
  return o;
}

Status renderBusFactor(const intel::BusFactorTable& table, long long /*top: the view lists every file*/,
                       bool asJson) {
  if (asJson) {
    cli::Print(intel::busFactorJSON(table) + "\n");
    return ok();
  }
  cli::Header("Bus-Factor by File");
  std::vector<std::vector<std::string>> rows;
  rows.reserve(table.size());
  for (const auto& [path, d] : table) {
    // One row per table entry in the table's own order; nothing is cut to top.
    rows.push_back({path, std::to_string(d.BusFactor), std::to_string(d.Total), intel::topAuthor(d)});
  }
  cli::Table({"File", "BF", "Touches", "Top Author"}, rows);
  return ok();
}

Status renderHotspots(const intel::BusFactorTable& table, long long top, bool asJson) {
  auto list = intel::Hotspots(table, top);
  if (asJson) {
    cli::Print(intel::hotspotsJSON(list) + "\n");
    return ok();
  }
  // The heading shows the requested count, even when the list is shorter.
  cli::Header(fmt::format("Hotspots (top {})", top));
  if (list.empty()) {
    cli::Info("No risky hotspots found. Healthy codebase!");
    return ok();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& d : list) {
    rows.push_back({d.Path, fmt::format("BF={}", d.BusFactor), fmt::format("{}x", d.Total), intel::topAuthor(d)});
  }
  cli::Table({"File", "Bus Factor", "Touches", "Only Author"}, rows);
  return ok();
}

Status cmdIntel(const ContextPtr& ctx, const Args& args) {
  // A bare "brisko intel" prints usage and succeeds without running git.
  if (args.empty()) {
    printUsageLine();
    return ok();
  }
  const std::string& sub = args[0];
  intelOptions opts = parseIntelFlags(Args(args.begin() + 1, args.end()));

  // The log is read before the subcommand is checked, so outside a repository even an
  // unknown word reports the git failure.
  auto table = intel::ComputeBusFactor("", opts.since, ctx);
  if (!table) return std::unexpected(Error::wrap("git log failed (are you in a git repo?)", table.error()));

  if (sub == "hotspots") return renderHotspots(*table, opts.top, opts.json);
  if (sub == "bus-factor") return renderBusFactor(*table, opts.top, opts.json);
  // An unknown subcommand word prints usage and still returns success.
  printUsageLine();
  return ok();
}

}  // namespace brisko
