// The offline diagnosis table, tried in order when no provider answers.
#include <array>

#include "ai/prompts.h"

namespace brisko::ai {

namespace {

// Rows are tried top to bottom and the first pattern found anywhere in the output wins, so order
// matters: output holding both "permission denied" and "FAIL" is explained as a permission issue.
// Matching is case-sensitive, so "FAIL" does not match "fail", and the bare "FAIL" row sits after
// the more specific rows.
constexpr std::array<PatternRow, 10> kPatterns{{
    {"go: module not found", "Go module dependency is missing.", "Run: go mod tidy"},
    {"Cannot find module", "Node.js dependency is missing.", "Run: npm install"},
    {"ModuleNotFoundError", "Python module is not installed.", "Run: pip install -r requirements.txt"},
    {"permission denied", "File or directory permission issue.",
     "Run: chmod +x <file> or check directory permissions"},
    {"address already in use", "Port is already bound by another process.",
     "Run: lsof -i :<port> | kill the process"},
    {"out of memory", "Process exceeded available memory.", "Increase memory limit or optimize the code"},
    {"FAIL", "One or more tests failed.", "Check the test output above for the failing test name"},
    {"compilation failed", "Code has syntax or type errors.", "Fix the compilation errors shown in the output"},
    {"cargo build", "Rust compilation error.", "Run: cargo build and fix the errors"},
    {"tsc --noEmit", "TypeScript type errors found.", "Run: npx tsc --noEmit to see detailed errors"},
}};

}  // namespace

// Returns a view over the static array, so the span stays valid for the whole program and is never
// copied.
std::span<const PatternRow> patternTable() { return kPatterns; }

}  // namespace brisko::ai
