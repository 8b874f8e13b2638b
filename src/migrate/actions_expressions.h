// GitHub Actions' expression language as a local run reads it: whether an `if:` holds in
// the runs a local run stands for, the branches it tests for, and the values a push from
// the developer's branch fixes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "migrate/matrix.h"

namespace brisko::migrate {

// The runs a local run stands in for: the push and pull-request events that start the
// workflow, on any branch, or on each of `branches` when the stage runs only there.
struct LocalRuns {
  std::vector<std::string> events = {"push", "pull_request"};
  std::vector<std::string> branches;
};

// Whether an `if:` condition (with or without "${{ }}") certainly holds in a passing run
// a local run stands for: for one of the events of `runs` (a push, or a pull request where
// the workflow runs on one), on every branch of `runs`. Status functions read as in a
// passing run (success() and always() hold, failure() and cancelled() do not),
// github.event_name as the event, github.ref as the branch; anything else is unknown, and
// a condition that depends on it does not hold. The values a push fixes (pushValue) are
// read as on a push; github.* may be written gitea.*, as Gitea's and Forgejo's runners
// have it.
bool holdsOnLocalRun(std::string_view condition, const LocalRuns& runs = {});
// Whether it certainly does not hold in any of those runs, read the same way: false
// wherever it depends on what brisko cannot tell.
bool failsOnLocalRun(std::string_view condition, const LocalRuns& runs = {});

// The branches a condition tests for, in order: each `github.ref == 'refs/heads/X'` and
// `github.ref_name == 'X'` (either side) joined to the rest by && at its top level.
std::vector<std::string> branchTests(std::string_view condition);

// The text with each "${{ … }}" for which `replace` (given the expression as written and
// its inner text, trimmed) gives text replaced by it.
using ExpressionRewrite =
    std::function<std::optional<std::string>(std::string_view expression, std::string_view inner)>;
std::string rewriteExpressions(std::string_view text, const ExpressionRewrite& replace);

// The text of an expression (its inner text, between "${{" and "}}") on a push from the
// developer's branch, where such a push fixes it: github.event_name is push,
// github.ref_type branch, github.head_ref and github.base_ref empty, github.ref
// refs/heads/<branch>, github.ref_name the branch, github.sha the commit (gitea.* the
// same), matrix.* the combination's values (what it does not set: empty); format,
// contains, startsWith, endsWith, ||, &&, !, == and != are evaluated over them. What only
// the run knows, the branch and the commit, is written as "${{ github.ref_name }}" and
// "${{ github.sha }}", for withRunValues and envWord to give as the run's. None where a
// push does not fix the value, or brisko cannot evaluate it.
std::optional<std::string> pushValue(std::string_view inner, const MatrixCombination* matrix = nullptr);
// Each "${{ … }}" of the text as its pushValue, where it has one.
std::string withPushValues(std::string_view text, const MatrixCombination* matrix = nullptr);
// The same in every scalar under the node (a job, a workflow's env, an action's steps),
// but its `if:` conditions, which are judged as written on the branches the run may be
// on, and its `strategy`.
void putPushValues(yaml::Node& node, const MatrixCombination* matrix = nullptr);

// What only the run knows, as a command reads it (push_values.h): github.ref_name (or
// gitea.ref_name) as the run's branch, github.sha as its commit; none for anything else.
std::optional<std::string> runValue(std::string_view inner);
// A POSIX shell script with each such expression as the run's value, the single quotes
// around one closed around it.
std::string withRunValues(std::string_view script);

}  // namespace brisko::migrate
