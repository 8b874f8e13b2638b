// The loader's rules for entries the general decoding accepts but that would run other than
// written: a check or deploy target with nothing to run, an env key that is no variable
// name, a time-out that is no duration. Internal to the loader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/yaml.h"
#include "config/config.h"

namespace brisko::config {

// The load error of a checks entry (node n, decoded as c) whose command is blank: "line N:
// check has nothing to run: ..." with what the entry holds, and, where YAML read a command
// line as a mapping ("echo foo: bar", "{ false; }"), the line quoted as it should be.
std::optional<Error> checkWithoutCommand(const yaml::Node& n, const Check& c);

// The load error of a deploy target (or an older-form deploy mapping or environment, what
// names which) with neither run nor runner.
std::optional<Error> targetWithoutCommand(const yaml::Node& n, std::string_view what, std::string_view name,
                                          std::string_view run, std::string_view runner);

// The load error of the first key of an env mapping that is no variable name; an env
// entry becomes NAME=value in a command's environment.
std::optional<Error> badEnvKey(const yaml::Node& env);

// The warning of a time-out text (value node v) that is no duration above zero, saying
// what the runner uses instead ("the default of 5m0s is used"); nothing for a good or
// empty one.
std::optional<std::string> timeoutWarning(const yaml::Node& v, std::string_view text, std::string_view owner,
                                          std::string_view instead);

}  // namespace brisko::config
