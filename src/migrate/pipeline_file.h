// Writing a converted pipeline over the project's pipeline file: the new text must load,
// and the file it replaces is kept as a backup first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::migrate {

struct PipelineWrite {
  bool backedUp = false;  // an existing file was copied to "<path>.bak" first
};

// The refusal of a converted text that loads but holds no check, naming where to look for
// the inputs the converters do read: "<what> — no runnable step found, <outcome> (see
// `brisko migrate --help` for other inputs)".
std::string noRunnableStep(std::string_view what, std::string_view outcome);

// The text loads as a pipeline file and no stage (nor the top level) holds a check: stages
// without checks would run nothing and report a passing pipeline. A text that does not
// load is not this case; its writer reports it.
bool runsNothing(std::string_view text);

// Whether a converted text may become a pipeline file, checked before anything about the
// conversion is reported: an empty text, or one that loads and holds no check (a
// header-only text included), is the refusal noRunnableStep(what, outcome); a text that
// does not load is "converted pipeline does not load — <outcome>: <why>".
Status checkConverted(std::string_view text, std::string_view what, std::string_view outcome);

// Replaces the pipeline file at path with text, atomically. Nothing is written when
// checkConverted refuses the text (as "nothing converted", "brisko.yml left unchanged"), or
// when an existing file cannot be copied to "<path>.bak" (fs::backupFile: an older,
// different backup is kept under a time-stamped name; a backup path that is not a regular
// file is an error).
Result<PipelineWrite> replacePipelineFile(const std::string& path, std::string_view text);

}  // namespace brisko::migrate
