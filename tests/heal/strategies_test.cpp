// The curated strategy table: what each row recognises, the order that decides between
// rows reading the same words, and the helpers behind the flaky-test and time-out rows.
#include "heal/strategies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisko::heal {
namespace {

struct Row {
  std::string text;
  std::string pattern;
  std::string action;
  std::vector<std::string> files;
};

// DiagnoseOutput leaves Check empty, and every row's action and files are compared exactly.
void expectFix(const Row& row) {
  SCOPED_TRACE(row.text);
  auto fix = DiagnoseOutput(row.text);
  ASSERT_TRUE(fix.has_value());
  EXPECT_EQ(fix->Check, "");
  EXPECT_EQ(fix->Pattern, row.pattern);
  EXPECT_EQ(fix->Action, row.action);
  EXPECT_EQ(fix->FilesChanged, row.files);
}

// Rows naming a path put it in FilesChanged, and migration rows store "path=content". Quotes in
// the SQLite message are stripped before it goes into the echo text.
TEST(Strategies, OneFailureTextPerRow) {
  const Row rows[] = {
      {"main.go:4:2: no required module provides package github.com/x/y", "go-missing-dep", "go mod tidy", {}},
      {"Error: Cannot find module 'express'", "node-missing-dep", "npm install", {}},
      {"ModuleNotFoundError: No module named 'requests'", "python-missing-dep", "pip install -r requirements.txt", {}},
      {"gofmt: main.go is not formatted", "go-fmt", "go fmt ./...", {}},
      {"[warn] Code style issues found. Run prettier. Checking formatting...", "prettier-fmt",
       "npx prettier --write .", {}},
      {"verifying module: go.sum is out of sync", "go-lockfile", "go mod tidy", {}},
      {"npm warn old lockfile: package-lock.json was created with an old npm", "npm-lockfile",
       "npm install --package-lock-only", {}},
      {"sh: 1: permission denied: './deploy.sh'", "permission-denied", "chmod +x ./deploy.sh", {"./deploy.sh"}},
      {"listen tcp :3000: bind: address already in use", "port-in-use", "fuser -k 3000/tcp", {}},
      {"--- FAIL: TestFetch (30.00s)\n  fetch_test.go:12: connection refused", "flaky-test",
       "go test -run TestFetch -count=3 -v", {}},
      {"Error: context deadline exceeded while waiting", "timeout-increase", "TIMEOUT=60", {}},
      {"SqliteError: table \"users\" already exists", "d1-table-exists", "write:migration-fix",
       {"packages/db/migrations/fix_users.sql=CREATE TABLE IF NOT EXISTS users;"}},
      {"D1_ERROR: no such column: users.email", "d1-column-missing", "write:migration-fix",
       {"packages/db/migrations/fix_add_users_email.sql=ALTER TABLE users ADD COLUMN email TEXT;"}},
      {"SQLITE_ERROR: near 'SELEC': syntax error", "d1-sqlite-error",
       "echo 'D1 error detected: near SELEC: syntax error — review migration SQL'", {}},
      {"FOREIGN KEY constraint failed", "d1-foreign-key",
       "echo 'Foreign key constraint failed — check migration order and seed data'", {}},
      {"Binding \"DB\" NOT FOUND in env", "wrangler-missing-binding", "echo 'Add binding DB to wrangler.toml'", {}},
      {"KV namespace 'CACHE' not found", "wrangler-missing-kv", "npx wrangler kv namespace create CACHE", {}},
      {"d1 database \"main\" not found", "wrangler-missing-d1",
       "echo 'Create D1 database: npx wrangler d1 create main'", {}},
      {"You are not authenticated. Please run login.", "wrangler-auth", "npx wrangler login", {}},
      {"src/app.tsx(3,1): error TS2304: Cannot find name 'JSX'.", "ts-missing-type-package",
       "npm install -D @types/react", {}},
      {"error TS2304: Cannot find name 'fooBar'.", "ts-missing-name",
       "echo 'Undefined name: fooBar — add import or declaration'", {}},
      {"error TS2339: Property 'email' does not exist on type 'User'.", "ts-property-missing",
       "echo 'Property email not on type User — update interface or use optional chaining'", {}},
      {"error TS2322: Type 'string' is not assignable to type 'number'.", "ts-type-mismatch",
       "echo 'Type mismatch: string is not assignable to number'", {}},
      {"error TS2305: Module '\"./api\"' has no exported member 'fetchAll'.", "ts-missing-export",
       "echo 'Module ./api has no export fetchAll — check import name'", {}},
      {"src/big.ts: 1204 lines (max 500)", "file-size-violation",
       "echo 'File src/big.ts exceeds line limit — split at function boundaries'", {"src/big.ts"}},
      {"GET https://graph.microsoft.com/v1.0/users returned 401", "graph-api-401",
       "echo 'Graph API 401 — refresh token from KV or re-authenticate tenant'", {}},
      {"HTTP 429: request throttled, Retry-After: 10", "graph-api-throttle",
       "echo 'Graph API throttled — implement exponential backoff'", {}},
      {"AADSTS700024: client assertion is not within its valid time range", "graph-token-expired",
       "echo 'Graph token expired — trigger token refresh via /api/auth/refresh'", {}},
  };
  for (const auto& row : rows) expectFix(row);
}

TEST(Strategies, TableOrderAndShadowing) {
  // Rows are compared by function identity, so adding, removing or moving a strategy changes these
  // counts and positions.
  EXPECT_EQ(allStrategies().size(), 26u);
  EXPECT_EQ(allStrategies().front(), missingDep);
  EXPECT_EQ(allStrategies()[9], d1TableExists);
  EXPECT_EQ(allStrategies().back(), graphTokenExpired);

  const Row rows[] = {
      // Row 2 reads the same words as row 18 and comes first, even for a local module.
      {"error TS2307: Cannot find module './utils' or its type declarations.", "node-missing-dep", "npm install", {}},
      {"go: module not found", "go-missing-dep", "go mod tidy", {}},
      // A Go test failure that also mentions a time-out is rerun (row 8), not given more time.
      {"--- FAIL: TestSlow (10.00s)\n panic: test timed out after 10s", "flaky-test",
       "go test -run TestSlow -count=3 -v", {}},
      {"FAIL src/api.test.ts\n  ● fetch › ECONNRESET", "flaky-test",
       "npx jest --testPathPattern=src/api.test.ts --forceExit", {}},
      {"FAILED tests/test_api.py::test_get - requests.exceptions.ConnectTimeout: timed out", "flaky-test",
       "python -m pytest tests/test_api.py::test_get -x --timeout=60", {}},
  };
  for (const auto& row : rows) expectFix(row);
  // The formatting row also needs the word "Check", so this text matches nothing.
  EXPECT_EQ(DiagnoseOutput("prettier found issues in 3 files"), std::nullopt);  // no "Check"
  EXPECT_EQ(DiagnoseOutput("everything is fine\n"), std::nullopt);
  EXPECT_EQ(DiagnoseOutput(""), std::nullopt);
}

TEST(Strategies, PortComesFromTheText) {
  // The port is read from the text after a colon. With no port, or one of under four digits such
  // as ":80", it falls back to 8080.
  EXPECT_EQ(portInUse("Error: listen EADDRINUSE: address already in use :::3000")->Action, "fuser -k 3000/tcp");
  EXPECT_EQ(portInUse("bind: address already in use")->Action, "fuser -k 8080/tcp");
  EXPECT_EQ(portInUse("address already in use on :80")->Action, "fuser -k 8080/tcp");  // under four digits
}

TEST(Strategies, TimeoutIsDoubledUpToTenMinutes) {
  struct Case {
    std::string text;
    std::string action;
  } cases[] = {
      {"jest: Exceeded timeout: 45 ms for a test", "npx jest --testTimeout=90000"},
      {"go test ./... panicked: timeout 400s reached", "go test ./... -timeout 600s"},
      {"pytest: Timeout >5.0s", "python -m pytest --timeout=60"},  // no number after "timeout": 30
      {"vitest: test timed out", "npx jest --testTimeout=60000"},
      {"context deadline exceeded after 12 attempts", "TIMEOUT=24"},
      {"timeout: 99999999999999999999999 deadline exceeded 7", "TIMEOUT=14"},  // unreadable: next expression
  };
  for (const auto& c : cases) {
    auto fix = timeoutFix(c.text);
    ASSERT_TRUE(fix) << c.text;
    EXPECT_EQ(fix->Pattern, "timeout-increase");
    EXPECT_EQ(fix->Action, c.action) << c.text;
  }
  // 301 doubles to 602, which the cap brings down to 600. Zero stays zero.
  EXPECT_EQ(calculateNewTimeout(300), 600);
  EXPECT_EQ(calculateNewTimeout(301), 600);
  EXPECT_EQ(calculateNewTimeout(0), 0);
  EXPECT_FALSE(timeoutFix("all good"));
}

TEST(Strategies, FlakyRowNeedsATestNameAndAnIndicator) {
  // The Go "--- FAIL:" name is taken before a pytest "FAILED" id that appears later in the same
  // text.
  EXPECT_EQ(extractFailingTest("--- FAIL: TestA (0.1s)\nFAILED x::y"), "TestA");
  EXPECT_EQ(extractFailingTest("ok"), "");
  EXPECT_FALSE(flakyTest("--- FAIL: TestA (0.1s)\n expected 1, got 2"));  // no indicator
  EXPECT_FALSE(flakyTest("connection refused"));                          // no test name
  EXPECT_TRUE(isFlakyIndicator("Race Condition detected"));
  // A runner that is not recognised gets a plain echo asking for a rerun of the named test.
  EXPECT_EQ(buildFlakyCommand("something else", "x"), "echo 'rerun: x'");
}

TEST(Strategies, TypeScriptModulesAndNames) {
  // Row 18 is reached only when called directly: row 2 answers these texts first.
  EXPECT_EQ(tsMissingModule("Cannot find module '@scope/pkg/sub/path'")->Action, "npm install @scope/pkg");
  EXPECT_EQ(tsMissingModule("Cannot find module 'lodash/fp'")->Action, "npm install lodash");
  EXPECT_EQ(tsMissingModule("Cannot find module '@types'")->Action, "npm install @types");
  auto local = tsMissingModule("Cannot find module '$lib/db'");
  EXPECT_EQ(local->Pattern, "ts-missing-local-module");
  EXPECT_EQ(local->Action, "echo 'Missing local module: $lib/db — check path aliases and file existence'");
  EXPECT_EQ(tsMissingModule("Cannot find module './x'")->Pattern, "ts-missing-local-module");

  for (const char* name : {"React", "NodeJS", "RequestInit", "Response", "HTMLElement", "DocumentFragment"}) {
    EXPECT_EQ(tsMissingType(std::string("Cannot find name '") + name + "'")->Pattern, "ts-missing-type-package")
        << name;
  }
  // Names built into the DOM map to "typescript"; a name not in the list maps to "".
  EXPECT_EQ(typePackage("HTMLElement"), "typescript");
  EXPECT_EQ(typePackage("Request"), "");
}

TEST(Strategies, SqliteMessageIsCleaned) {
  // Quotes are dropped, a newline becomes a space, and the result is cut to 100 bytes.
  EXPECT_EQ(sanitize("it's\nbroken"), "its broken");
  EXPECT_EQ(sanitize(std::string(150, 'x')), std::string(100, 'x'));
  EXPECT_FALSE(d1SQLiteGeneric("SQLITE_ERROR without a colon"));  // no message: the row does not fire
  EXPECT_EQ(d1SQLiteGeneric("D1_ERROR: 'x' failed")->Action, "echo 'D1 error detected: x failed — review migration SQL'");
}

TEST(Strategies, GraphRowsNeedBothSignals) {
  // The status code alone is not enough: each row also needs a signal that is specific to that
  // service.
  EXPECT_FALSE(graphAPI401("HTTP 401 Unauthorized"));
  EXPECT_TRUE(graphAPI401("401 InvalidAuthenticationToken"));
  EXPECT_FALSE(graphAPIThrottle("429 Too Many Requests"));
  EXPECT_TRUE(graphAPIThrottle("429 from graph.microsoft.com"));
}

TEST(Strategies, AnyBytesAreSafe) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL inside the string. The bytes around it are not valid
  // UTF-8, and 1 MiB of padding follows.
  std::string text = "\xff\xfe timeout: 12 \0 SQLITE_ERROR: \xe2\x82 no such column: a.b"s;
  text += std::string(1 << 20, 'a');
  auto fix = DiagnoseOutput(text);
  ASSERT_TRUE(fix);
  // The time-out row comes before the SQLite rows in the table, so "timeout: 12" answers first
  // with a doubled value of 24.
  EXPECT_EQ(fix->Action, "TIMEOUT=24");
}

}  // namespace
}  // namespace brisko::heal
