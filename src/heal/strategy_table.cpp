// The order of the curated strategies. The first that fires wins.
#include <initializer_list>
#include <vector>

#include "heal/strategies.h"

namespace brisko::heal {

std::span<const strategy> generalStrategies() {
  // General rows are 1 to 9 of the full table; constexpr arrays of function pointers live for the
  // whole program, so the returned spans never dangle.
  static constexpr strategy rows[] = {
      missingDep,       missingNodeDep, missingPyDep, fmtError,   lockfileOutdated,
      permissionDenied, portInUse,      flakyTest,    timeoutFix,
  };
  return rows;
}

std::span<const strategy> d1Strategies() {
  // Rows 10 to 13; the edge-worker group follows as 14 to 17, TypeScript as 18 to 22, file size as
  // 23 and the directory API as 24 to 26.
  static constexpr strategy rows[] = {d1TableExists, d1ColumnMissing, d1SQLiteGeneric, d1ForeignKey};
  return rows;
}

std::span<const strategy> wranglerStrategies() {
  static constexpr strategy rows[] = {wranglerMissingBinding, wranglerMissingKV, wranglerMissingD1,
                                      wranglerAuthError};
  return rows;
}

std::span<const strategy> tsStrategies() {
  static constexpr strategy rows[] = {tsMissingModule, tsMissingType, tsPropertyNotExist, tsTypeNotAssignable,
                                      tsMissingExport};
  return rows;
}

std::span<const strategy> fileSizeStrategies() {
  static constexpr strategy rows[] = {fileSizeViolation};
  return rows;
}

std::span<const strategy> graphStrategies() {
  static constexpr strategy rows[] = {graphAPI401, graphAPIThrottle, graphTokenExpired};
  return rows;
}

std::span<const strategy> allStrategies() {
  // Concatenated once on the first call, in the group order below; the static vector outlives
  // every span handed out.
  static const std::vector<strategy> rows = [] {
    std::vector<strategy> all;
    // Moving a group changes which strategy wins when two of them test the same words.
    for (auto group : {generalStrategies(), d1Strategies(), wranglerStrategies(), tsStrategies(),
                       fileSizeStrategies(), graphStrategies()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return rows;
}

}  // namespace brisko::heal
