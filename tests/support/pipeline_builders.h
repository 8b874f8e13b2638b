// Pipelines built in code for the tests of what reads or runs them. Header only: it
// builds the config component's types, which the kit itself does not link.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace brisko::testkit {

// A stage of one check, named "<stage>-check", that runs `run`.
inline config::Stage stage(std::string name, std::vector<std::string> dependsOn = {}, std::string run = "true",
                           std::vector<std::string> onlyOn = {}) {
  config::Stage s;
  s.Name = std::move(name);
  s.DependsOn = std::move(dependsOn);
  s.Checks = {{.Name = s.Name + "-check", .Run = std::move(run)}};
  s.OnlyOn = std::move(onlyOn);
  return s;
}

}  // namespace brisko::testkit
