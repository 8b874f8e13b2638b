// Workflow inputs of a dispatch: read from a JSON file and "--input KEY=VAL" flags, and
// fanned out into one combination per choice of comma-separated values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace brisko::trigger {

using Inputs = std::map<std::string, std::string>;

// The members of the JSON object in the file, each value as Go's %v writes it ("1e+06",
// "<nil>", "[1 a]", "map[a:x]"). "read input file: ..." / "parse input file: ...".
Result<Inputs> loadInputFile(const std::string& path);

// The file's inputs (when a path is given), then each "KEY=VAL" in order: split at the
// first "=", both sides trimmed, later values replacing earlier ones and the file's.
// A value without "=" is `invalid --input "<value>", expected KEY=VAL`.
Result<Inputs> mergeInputs(const std::string& inputFile, const std::vector<std::string>& values);

// One combination per choice of one comma-separated part (trimmed) of every value, keys
// in ascending order, parts in their order; one empty combination without inputs.
std::vector<Inputs> expandMatrix(const Inputs& inputs);

}  // namespace brisko::trigger
