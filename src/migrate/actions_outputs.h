// The outputs a GitHub step writes to $GITHUB_OUTPUT where a push decides them, and the
// `if:` conditions of the later steps that read them (steps.<id>.outputs.<name>), decided
// with them: a job's first step that writes `continue=false` for some matrix combinations
// and `continue=true` for others says, for the combination run here, whether the job's
// other steps run.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml.h"
#include "migrate/actions_expressions.h"

namespace brisko::migrate {

// Each output name (lower case, as expressions read it) with its value.
using StepOutputs = std::map<std::string, std::string>;

// What a run step's script (bash, as GitHub runs it) writes to $GITHUB_OUTPUT, where that
// is decided without running anything: `echo name=value` and `printf` of literal text
// appended to it, under if/elif/else, case, && and || whose tests ([ ], [[ ]], test,
// true, false) compare literal words and the variables `vars` gives. None where a write
// depends on anything else (a command's output, a test it cannot tell, a loop, a
// here-document, a write through another program), or a step could end early in a way
// it cannot tell.
std::optional<StepOutputs> decidedOutputs(std::string_view script, const std::map<std::string, std::string>& vars);

// The job with its steps' decided outputs put into the `if:` of the steps after each (as
// quoted literals, an output the step never writes as ''), for a push as `runs` stands
// for. Returns the indexes of the steps whose outputs were decided.
std::vector<std::size_t> putDecidedOutputs(yaml::Node& job, const LocalRuns& runs);

// Whether the job turns the run away: a step decided its outputs (putDecidedOutputs, done
// on `job` already), and every step after the first such step has an `if:` that does not
// hold in any run `runs` stands for.
bool turnsAway(const yaml::Node& job, const std::vector<std::size_t>& deciders, const LocalRuns& runs);

// Whether a script only decides: each command it runs itself is a test, echo or printf,
// true, false, exit or an assignment, under if, case, && and || (what runs inside a
// substitution computes a value and counts as deciding).
bool onlyDecides(std::string_view script);

// The index of the first step whose outputs a later step's `if:` reads and that writes
// $GITHUB_OUTPUT itself (a decider), decided or not; none without one.
std::optional<std::size_t> deciderStep(const yaml::Node& job);

}  // namespace brisko::migrate
