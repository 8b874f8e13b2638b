#include "migrate/pipeline_file.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "config/config.h"

namespace brisko::migrate {

std::string noRunnableStep(std::string_view what, std::string_view outcome) {
  return fmt::format("{} — no runnable step found, {} (see `brisko migrate --help` for other inputs)", what, outcome);
}

bool runsNothing(std::string_view text) {
  auto loaded = config::ParseFileText(text);
  return loaded && !loaded->HasChecks();
}

Status checkConverted(std::string_view text, std::string_view what, std::string_view outcome) {
  // A conversion that produced nothing (a file that did not decode, a format it does not
  // know) must not replace a working pipeline with an empty one.
  if (trimSpace(text).empty()) return fail(noRunnableStep(what, outcome));
  auto loaded = config::ParseFileText(text);
  if (!loaded) return fail(Error::wrap(fmt::format("converted pipeline does not load — {}", outcome), loaded.error()));
  // Stages without a single check would run nothing and report a passing pipeline.
  if (!loaded->HasChecks()) return fail(noRunnableStep(what, outcome));
  return {};
}

Result<PipelineWrite> replacePipelineFile(const std::string& path, std::string_view text) {
  if (auto st = checkConverted(text, "nothing converted", "brisko.yml left unchanged"); !st) return fail(st.error());
  PipelineWrite out;
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (auto backed = fs::backupFile(path, path + ".bak"); !backed) {
      return fail(Error::wrap("could not back up existing brisko.yml (left unchanged)", backed.error()));
    }
    out.backedUp = true;
  } else if (errno != ENOENT) {
    return fail(errnoError("lstat", path, errno));
  }
  if (auto written = fs::writeFileAtomic(path, text, 0644); !written) return fail(written.error());
  return out;
}

}  // namespace brisko::migrate
