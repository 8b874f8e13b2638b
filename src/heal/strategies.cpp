/*
 * Holds the curated failure recognisers: each strategy scans one failure text with case-sensitive
 * substring tests, precompiled RE2 expressions or both, and returns a Fix naming its pattern and
 * an action, optionally with the files it concerns. Actions are shell commands to run, echo lines
 * that only print advice, or "write:migration-fix" with "path=SQL" entries. Values captured from
 * the text are spliced into those actions. DiagnoseOutput tries the rows of allStrategies in order
 * and returns the first Fix.
 */
#include "heal/strategies.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/strings.h"

namespace brisko::heal {

namespace {

// The expressions of the strategies, compiled on first use and shared read-only.
struct Patterns {
  // Captures the word after "permission denied", past colons, blanks and one opening quote;
  // "permission denied: ./run.sh" gives "./run.sh".
  RE2 permissionTarget{R"re(permission denied[:\s]+['"]?([^\s'"]+))re"};
  // The leftmost colon followed by four or five digits; "listen tcp :3000: bind" gives "3000".
  RE2 port{R"re(:(\d{4,5}))re"};
  RE2 goTestFail{R"re(--- FAIL: (\S+))re"};
  RE2 jsTestFail{R"re(FAIL\s+(\S+\.(?:test|spec)\.\w+))re"};
  // Requires a ":" or "::" inside the name; "FAILED tests/test_a.py::test_b" gives
  // "tests/test_a.py::test_b".
  RE2 pyTestFail{R"re(FAILED\s+(\S+::?\S+))re"};
  RE2 timeoutValue{R"re(timeout[:\s]+(\d+))re"};
  RE2 deadlineValue{R"re(deadline exceeded.*?(\d+))re"};
  RE2 tableExists{R"re(table\s+["']?(\w+)["']?\s+already exists)re"};
  RE2 noSuchColumn{R"re(no such column:\s+(\w+)\.(\w+))re"};
  // Without the s flag RE2's "." stops at a line end, so the message is the rest of that line.
  RE2 sqliteError{R"re(SQLITE_ERROR:\s+(.+))re"};
  RE2 d1Error{R"re(D1_ERROR:\s+(.+))re"};
  // The (?i) flag makes these three lookups case-insensitive, unlike the other expressions.
  RE2 missingBinding{R"re((?i)binding\s+["'](\w+)["']\s+not found)re"};
  RE2 missingKV{R"re((?i)kv namespace\s+["'](\w+)["']\s+not found)re"};
  RE2 missingD1{R"re((?i)d1 database\s+["'](\w+)["']\s+not found)re"};
  RE2 tsModule{R"re(Cannot find module '([^']+)')re"};
  RE2 tsName{R"re(Cannot find name '([^']+)')re"};
  RE2 tsProperty{R"re(Property '(\w+)' does not exist on type '([^']+)')re"};
  RE2 tsAssignable{R"re(Type '([^']+)' is not assignable to type '([^']+)')re"};
  RE2 tsExport{R"re(Module '"([^"]+)"' has no exported member '(\w+)')re"};
  // Only group 1 is read; "src/big.ts: 812 lines (max 500)" gives "src/big.ts".
  RE2 lineLimit{R"re((\S+):\s+(\d+)\s+lines?\s+\(max\s+(\d+)\))re"};
};

const Patterns& patterns() {
  // A function-local static is built once, even with concurrent first callers, and every RE2 in it
  // is only read afterwards.
  static const Patterns p;
  return p;
}

// A case-sensitive substring test; callers that need case folding lower the text first.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Fix fix(std::string pattern, std::string action, std::vector<std::string> files = {}) {
  // Check is left empty because a strategy sees only the output, not which check produced it.
  return Fix{.Check = "", .Pattern = std::move(pattern), .Action = std::move(action), .FilesChanged = std::move(files)};
}

// Group 1 (and 2) of the leftmost match.
std::optional<std::string> group1(std::string_view text, const RE2& re) {
  std::string g;
  // PartialMatch finds the leftmost match anywhere in the text; groups beyond those passed are not
  // captured.
  if (!RE2::PartialMatch(text, re, &g)) return std::nullopt;
  return g;
}
std::optional<std::pair<std::string, std::string>> groups12(std::string_view text, const RE2& re) {
  std::string a, b;
  if (!RE2::PartialMatch(text, re, &a, &b)) return std::nullopt;
  return std::pair{std::move(a), std::move(b)};
}

std::optional<long long> readInt(std::string_view digits) {
  long long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Rejects trailing characters and values beyond long long, so the caller falls back to the next
  // pattern or the default.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

// --- general ---

std::optional<Fix> missingDep(std::string_view out) {
  // Any text containing lowercase "module not found" gets "go mod tidy" here, ahead of the Node
  // and Python rows.
  if (!has(out, "no required module provides") && !has(out, "module not found")) return std::nullopt;
  return fix("go-missing-dep", "go mod tidy");
}

std::optional<Fix> missingNodeDep(std::string_view out) {
  if (!has(out, "Cannot find module") && !has(out, "MODULE_NOT_FOUND")) return std::nullopt;
  return fix("node-missing-dep", "npm install");
}

std::optional<Fix> missingPyDep(std::string_view out) {
  if (!has(out, "ModuleNotFoundError") && !has(out, "No module named")) return std::nullopt;
  return fix("python-missing-dep", "pip install -r requirements.txt");
}

std::optional<Fix> fmtError(std::string_view out) {
  if (has(out, "gofmt") || has(out, "goimports")) return fix("go-fmt", "go fmt ./...");
  // Prettier also needs "Check" in the text, so a bare mention of prettier does not fire.
  if (has(out, "prettier") && has(out, "Check")) return fix("prettier-fmt", "npx prettier --write .");
  return std::nullopt;
}

std::optional<Fix> lockfileOutdated(std::string_view out) {
  if (has(out, "go.sum is out of sync") || has(out, "please update go.sum")) return fix("go-lockfile", "go mod tidy");
  if (has(out, "npm warn") && has(out, "package-lock")) return fix("npm-lockfile", "npm install --package-lock-only");
  return std::nullopt;
}

std::optional<Fix> permissionDenied(std::string_view out) {
  if (!has(out, "permission denied")) return std::nullopt;
  // Without a capture the fix falls back to "./script.sh"; the target is also listed as the file
  // changed.
  std::string target = group1(out, patterns().permissionTarget).value_or("./script.sh");
  return fix("permission-denied", "chmod +x " + target, {target});
}

std::optional<Fix> portInUse(std::string_view out) {
  if (!has(out, "address already in use")) return std::nullopt;
  // Falls back to 8080 when no colon followed by a port number appears.
  std::string port = group1(out, patterns().port).value_or("8080");
  return fix("port-in-use", "fuser -k " + port + "/tcp");
}

std::string extractFailingTest(std::string_view out) {
  const auto& p = patterns();
  // Go, then Jest-style, then pytest names are tried; the first expression that matches anywhere
  // wins.
  for (const RE2* re : {&p.goTestFail, &p.jsTestFail, &p.pyTestFail}) {
    if (auto name = group1(out, *re)) return *name;
  }
  return "";
}

bool isFlakyIndicator(std::string_view out) {
  // Lowered once so the indicator words match in any case.
  const std::string text = lower(out);
  for (std::string_view word : {"timeout", "timed out", "flaky", "intermittent", "race condition", "deadline exceeded",
                                "connection refused", "connection reset", "econnreset", "etimedout"}) {
    if (has(text, word)) return true;
  }
  return false;
}

std::string buildFlakyCommand(std::string_view out, std::string_view name) {
  // Checked in this order: "FAILED" contains "FAIL", so text with both ".test." and "FAILED" gets
  // the jest command.
  if (has(out, "--- FAIL:")) return fmt::format("go test -run {} -count=3 -v", name);
  if (has(out, "FAIL") && has(out, ".test.")) return fmt::format("npx jest --testPathPattern={} --forceExit", name);
  if (has(out, "FAILED")) return fmt::format("python -m pytest {} -x --timeout=60", name);
  return fmt::format("echo 'rerun: {}'", name);
}

std::optional<Fix> flakyTest(std::string_view out) {
  const std::string name = extractFailingTest(out);
  // Both a test name and an indicator are needed; "--- FAIL: TestDial" with "connection refused"
  // gives "go test -run TestDial -count=3 -v". Since "timeout", "timed out", "deadline exceeded"
  // and "etimedout" are indicators too, such time-out texts that name a failing test stop here
  // before row 9.
  if (name.empty() || !isFlakyIndicator(out)) return std::nullopt;
  return fix("flaky-test", buildFlakyCommand(out, name));
}

bool isTimeoutError(std::string_view out) {
  const std::string text = lower(out);
  for (std::string_view word : {"timed out", "timeout", "deadline exceeded", "context deadline", "etimedout"}) {
    if (has(text, word)) return true;
  }
  return false;
}

long long extractTimeout(std::string_view out) {
  const auto& p = patterns();
  // "timeout: 45s" gives 45; "context deadline exceeded after 10s" gives 10 through the second
  // pattern.
  for (const RE2* re : {&p.timeoutValue, &p.deadlineValue}) {
    if (auto digits = group1(out, *re)) {
      if (auto n = readInt(*digits)) return *n;
    }
  }
  // The default when neither pattern yields a readable number.
  return 30;
}

// Doubles values up to 300 seconds, so 45 gives 90 and 300 gives 600; anything above 300 becomes
// 600.
long long calculateNewTimeout(long long current) { return current > 300 ? 600 : current * 2; }

std::string buildTimeoutCommand(std::string_view out, long long seconds) {
  if (has(out, "go test") || has(out, "--- FAIL:")) return fmt::format("go test ./... -timeout {}s", seconds);
  // The jest flag takes milliseconds, so 60 seconds becomes --testTimeout=60000.
  if (has(out, "jest") || has(out, "vitest")) return fmt::format("npx jest --testTimeout={}", seconds * 1000);
  if (has(out, "pytest")) return fmt::format("python -m pytest --timeout={}", seconds);
  // With no known runner, only a TIMEOUT assignment is proposed.
  return fmt::format("TIMEOUT={}", seconds);
}

std::optional<Fix> timeoutFix(std::string_view out) {
  if (!isTimeoutError(out)) return std::nullopt;
  // With no stated value the default of 30 doubles, so plain "go test" output gives "go test ./...
  // -timeout 60s".
  return fix("timeout-increase", buildTimeoutCommand(out, calculateNewTimeout(extractTimeout(out))));
}

// --- database migrations ---

std::optional<Fix> d1TableExists(std::string_view out) {
  auto table = group1(out, patterns().tableExists);
  if (!table) return std::nullopt;
  // "table users already exists" lists "packages/db/migrations/fix_users.sql=CREATE TABLE IF NOT
  // EXISTS users;", a file path and its SQL joined by "=".
  return fix("d1-table-exists", "write:migration-fix",
             {fmt::format("packages/db/migrations/fix_{0}.sql=CREATE TABLE IF NOT EXISTS {0};", *table)});
}

std::optional<Fix> d1ColumnMissing(std::string_view out) {
  auto tc = groups12(out, patterns().noSuchColumn);
  if (!tc) return std::nullopt;
  const auto& [table, column] = *tc;
  // "no such column: users.email" gives the file fix_add_users_email.sql, which adds email as a
  // TEXT column.
  return fix("d1-column-missing", "write:migration-fix",
             {fmt::format("packages/db/migrations/fix_add_{0}_{1}.sql=ALTER TABLE {0} ADD COLUMN {1} TEXT;", table,
                          column)});
}

std::string sanitize(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    // The message is later wrapped in the single quotes of an echo command, so apostrophes are
    // dropped and line ends joined.
    if (c == '\'') continue;
    out += c == '\n' ? ' ' : c;
  }
  // The cut is made at 100 bytes of the cleaned text.
  if (out.size() > 100) out.resize(100);
  return out;
}

std::optional<Fix> d1SQLiteGeneric(std::string_view out) {
  if (!has(out, "SQLITE_ERROR") && !has(out, "D1_ERROR")) return std::nullopt;
  auto message = group1(out, patterns().sqliteError);
  // The D1_ERROR form is tried only when no SQLITE_ERROR message was captured; a bare keyword
  // without ": message" yields nothing.
  if (!message) message = group1(out, patterns().d1Error);
  if (!message) return std::nullopt;
  return fix("d1-sqlite-error", "echo 'D1 error detected: " + sanitize(*message) + " — review migration SQL'");
}

std::optional<Fix> d1ForeignKey(std::string_view out) {
  if (!has(out, "FOREIGN KEY constraint failed")) return std::nullopt;
  return fix("d1-foreign-key", "echo 'Foreign key constraint failed — check migration order and seed data'");
}

// --- edge-worker configuration ---

std::optional<Fix> wranglerMissingBinding(std::string_view out) {
  auto name = group1(out, patterns().missingBinding);
  if (!name) return std::nullopt;
  // Captured names are word characters only, so they cannot break the echo quotes.
  return fix("wrangler-missing-binding", "echo 'Add binding " + *name + " to wrangler.toml'");
}

std::optional<Fix> wranglerMissingKV(std::string_view out) {
  auto name = group1(out, patterns().missingKV);
  if (!name) return std::nullopt;
  return fix("wrangler-missing-kv", "npx wrangler kv namespace create " + *name);
}

std::optional<Fix> wranglerMissingD1(std::string_view out) {
  auto name = group1(out, patterns().missingD1);
  if (!name) return std::nullopt;
  return fix("wrangler-missing-d1", "echo 'Create D1 database: npx wrangler d1 create " + *name + "'");
}

std::optional<Fix> wranglerAuthError(std::string_view out) {
  if (!has(out, "Authentication error") && !has(out, "not authenticated") && !has(out, "CLOUDFLARE_API_TOKEN")) {
    return std::nullopt;
  }
  return fix("wrangler-auth", "npx wrangler login");
}

// --- TypeScript ---

std::string extractPackageName(std::string_view module) {
  // A scoped name keeps its first two parts; with fewer parts, the name up to its first "/" is
  // used.
  if (module.starts_with("@")) {
    auto parts = split(module, '/');
    if (parts.size() >= 2) return parts[0] + "/" + parts[1];
  }
  return std::string(module.substr(0, module.find('/')));
}

std::optional<Fix> tsMissingModule(std::string_view out) {
  auto module = group1(out, patterns().tsModule);
  if (!module) return std::nullopt;
  // Relative paths and names starting with "$" are reported rather than installed.
  if (module->starts_with(".") || module->starts_with("$")) {
    return fix("ts-missing-local-module",
               fmt::format("echo 'Missing local module: {} — check path aliases and file existence'", *module));
  }
  return fix("ts-missing-module", "npm install " + extractPackageName(*module));
}

std::string_view typePackage(std::string_view name) {
  // An exact, case-sensitive lookup; "JSX" leads to "npm install -D @types/react".
  static constexpr std::pair<std::string_view, std::string_view> rows[] = {
      {"JSX", "@types/react"},          {"React", "@types/react"},       {"NodeJS", "@types/node"},
      {"RequestInit", "@types/node"},   {"Response", "@types/node"},     {"HTMLElement", "typescript"},
      {"DocumentFragment", "typescript"},
  };
  for (const auto& [type, package] : rows) {
    if (type == name) return package;
  }
  return {};
}

std::optional<Fix> tsMissingType(std::string_view out) {
  auto name = group1(out, patterns().tsName);
  if (!name) return std::nullopt;
  if (auto package = typePackage(*name); !package.empty()) {
    return fix("ts-missing-type-package", "npm install -D " + std::string(package));
  }
  // Unknown names only get advice to add an import or a declaration.
  return fix("ts-missing-name", fmt::format("echo 'Undefined name: {} — add import or declaration'", *name));
}

std::optional<Fix> tsPropertyNotExist(std::string_view out) {
  auto g = groups12(out, patterns().tsProperty);
  if (!g) return std::nullopt;
  return fix("ts-property-missing",
             fmt::format("echo 'Property {} not on type {} — update interface or use optional chaining'", g->first,
                         g->second));
}

std::optional<Fix> tsTypeNotAssignable(std::string_view out) {
  auto g = groups12(out, patterns().tsAssignable);
  if (!g) return std::nullopt;
  return fix("ts-type-mismatch", fmt::format("echo 'Type mismatch: {} is not assignable to {}'", g->first, g->second));
}

std::optional<Fix> tsMissingExport(std::string_view out) {
  auto g = groups12(out, patterns().tsExport);
  if (!g) return std::nullopt;
  return fix("ts-missing-export",
             fmt::format("echo 'Module {} has no export {} — check import name'", g->first, g->second));
}

// --- file size ---

std::optional<Fix> fileSizeViolation(std::string_view out) {
  auto file = group1(out, patterns().lineLimit);
  if (!file) return std::nullopt;
  // The file name is passed on as the file changed.
  return fix("file-size-violation",
             fmt::format("echo 'File {} exceeds line limit — split at function boundaries'", *file), {*file});
}

// --- cloud directory API ---

namespace {
constexpr std::string_view kGraphHost = "graph.microsoft.com";
}

std::optional<Fix> graphAPI401(std::string_view out) {
  // Both a "401" substring and one of the API markers are required.
  if (!has(out, "401")) return std::nullopt;
  if (!has(out, kGraphHost) && !has(out, "Graph API") && !has(out, "InvalidAuthenticationToken")) return std::nullopt;
  return fix("graph-api-401", "echo 'Graph API 401 — refresh token from KV or re-authenticate tenant'");
}

std::optional<Fix> graphAPIThrottle(std::string_view out) {
  if (!has(out, "429")) return std::nullopt;
  // Row 24 is tried first, so text carrying both 401 and 429 markers gets the 401 fix.
  if (!has(out, kGraphHost) && !has(out, "throttled") && !has(out, "Retry-After")) return std::nullopt;
  return fix("graph-api-throttle", "echo 'Graph API throttled — implement exponential backoff'");
}

std::optional<Fix> graphTokenExpired(std::string_view out) {
  if (!has(out, "token has expired") && !has(out, "AADSTS700024") && !has(out, "TokenExpired")) return std::nullopt;
  return fix("graph-token-expired", "echo 'Graph token expired — trigger token refresh via /api/auth/refresh'");
}

// --- the table ---

std::optional<Fix> DiagnoseOutput(std::string_view output) {
  // Table order matters: the first Fix returned ends the search, and text that no row matches
  // gives nullopt.
  for (strategy s : allStrategies()) {
    if (auto f = s(output)) return f;
  }
  return std::nullopt;
}

}  // namespace brisko::heal
