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

// Replaces the pipeline file at path with text, atomically. Nothing is written when the
// text is empty or does not load as a pipeline file, or when an existing file cannot be
// copied to "<path>.bak" (fs::backupFile: an older, different backup is kept under a
// time-stamped name; a backup path that is not a regular file is an error). A text of
// only the header (no stages) is written.
Result<PipelineWrite> replacePipelineFile(const std::string& path, std::string_view text);

}  // namespace brisko::migrate
