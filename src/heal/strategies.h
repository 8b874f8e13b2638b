// The curated strategies: each recognises one well-known failure text and proposes a fix.
// They are tried in table order and the first that fires wins, so an earlier, broader row
// shadows a later one that tests the same words (row 2 answers every "Cannot find module"
// before the TypeScript row 18 can).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "heal/heal.h"

namespace brisko::heal {

// A strategy: the failure text to a fix, or nothing.
using strategy = std::optional<Fix> (*)(std::string_view output);

// The table in order: the nine general strategies, then the database-migration,
// edge-worker, TypeScript, file-size and cloud-directory groups (strategy_table.cpp).
std::span<const strategy> allStrategies();
std::span<const strategy> generalStrategies();
std::span<const strategy> d1Strategies();
std::span<const strategy> wranglerStrategies();
std::span<const strategy> tsStrategies();
std::span<const strategy> fileSizeStrategies();
std::span<const strategy> graphStrategies();

// General.
std::optional<Fix> missingDep(std::string_view output);
std::optional<Fix> missingNodeDep(std::string_view output);
std::optional<Fix> missingPyDep(std::string_view output);
std::optional<Fix> fmtError(std::string_view output);
std::optional<Fix> lockfileOutdated(std::string_view output);
std::optional<Fix> permissionDenied(std::string_view output);
std::optional<Fix> portInUse(std::string_view output);
std::optional<Fix> flakyTest(std::string_view output);
std::optional<Fix> timeoutFix(std::string_view output);
// Database migrations (SQLite-based edge database).
std::optional<Fix> d1TableExists(std::string_view output);
std::optional<Fix> d1ColumnMissing(std::string_view output);
std::optional<Fix> d1SQLiteGeneric(std::string_view output);
std::optional<Fix> d1ForeignKey(std::string_view output);
// Edge-worker configuration.
std::optional<Fix> wranglerMissingBinding(std::string_view output);
std::optional<Fix> wranglerMissingKV(std::string_view output);
std::optional<Fix> wranglerMissingD1(std::string_view output);
std::optional<Fix> wranglerAuthError(std::string_view output);
// TypeScript compiler.
std::optional<Fix> tsMissingModule(std::string_view output);
std::optional<Fix> tsMissingType(std::string_view output);
std::optional<Fix> tsPropertyNotExist(std::string_view output);
std::optional<Fix> tsTypeNotAssignable(std::string_view output);
std::optional<Fix> tsMissingExport(std::string_view output);
// File size.
std::optional<Fix> fileSizeViolation(std::string_view output);
// Cloud directory API.
std::optional<Fix> graphAPI401(std::string_view output);
std::optional<Fix> graphAPIThrottle(std::string_view output);
std::optional<Fix> graphTokenExpired(std::string_view output);

// Row 8 helpers: the failing test's name (empty when none), whether the text looks flaky,
// and the command that reruns the test.
std::string extractFailingTest(std::string_view output);
bool isFlakyIndicator(std::string_view output);
std::string buildFlakyCommand(std::string_view output, std::string_view testName);

// Row 9 helpers: whether the text shows a time-out, the current time-out in seconds (30
// when none is given), the doubled one capped at 600, and the command that applies it.
bool isTimeoutError(std::string_view output);
long long extractTimeout(std::string_view output);
long long calculateNewTimeout(long long current);
std::string buildTimeoutCommand(std::string_view output, long long seconds);

// Row 12: the message without "'" characters, line ends as blanks, at most 100 bytes.
std::string sanitize(std::string_view message);
// Row 18: the package of a module name ("@scope/pkg/sub" gives "@scope/pkg", "lodash/fp"
// gives "lodash").
std::string extractPackageName(std::string_view module);
// Row 19: the package that declares a global type name, or empty.
std::string_view typePackage(std::string_view name);

}  // namespace brisko::heal
