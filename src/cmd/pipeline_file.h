// Loading brisko.yml for a command: the loader's warnings reach the user on every command
// that reads the file.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace brisko {

// config::Load of path, with each of the pipeline's Warnings shown once on standard error
// as "brisko.yml: line N: ...".
Result<config::Pipeline> loadPipelineFile(const std::string& path);

}  // namespace brisko
