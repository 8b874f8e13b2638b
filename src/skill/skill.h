// Marketplace skills: the built-in catalog, the registry over it, the installer that
// copies a skill into <project>/.brisko/skills/<id>.yml, the flattened steps a run
// executes, and the best-effort invocation report.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brisko::skill {

// "templates", "security", "notify", "deploy", "checks" or "ai".
using Category = std::string;

struct Step {
  std::string Name;
  std::string Run;
  std::string OnFail;  // "block": a failure fails the run
};

// Also the layout of a skill file (keys id, name, description, version, category,
// author, tags, verified, installs, steps, config).
struct Skill {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Version;
  skill::Category Category;
  std::string Author;
  std::vector<std::string> Tags;
  bool Verified = false;
  long long Installs = 0;
  std::vector<Step> Steps;
  std::map<std::string, std::string> Config;  // settings still to be given have ""
  std::chrono::system_clock::time_point CreatedAt{};  // not stored in skill files
};

// The 24 built-in skills in catalog order.
const std::vector<Skill>& Catalog();

// True for ids made of letters, digits, ".", "_" and "-" that do not start with a dot:
// ids become file names and URL segments, so nothing else is accepted.
bool ValidID(std::string_view id);

// The code of the "invalid skill id %q" error, so callers can tell a refused id from a
// failed request.
inline constexpr std::string_view kErrInvalidID = "invalid-skill-id";
Error InvalidIDError(std::string_view id);

class Registry {
 public:
  // nullptr when the id is unknown. The skill lives as long as the registry.
  const Skill* Get(std::string_view id) const;
  // Every skill, sorted by id.
  std::vector<const Skill*> List() const;

 private:
  friend Registry NewRegistry();
  explicit Registry(const std::vector<Skill>& skills);
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const Skill>, std::less<>> skills_;
};

Registry NewRegistry();

class Installer {
 public:
  explicit Installer(const Registry& registry) : registry_(&registry) {}

  Status Install(std::string_view id, const std::string& projectDir) const;
  Status Uninstall(std::string_view id, const std::string& projectDir) const;
  // Ids of the installed skill files, in file-name order.
  Result<std::vector<std::string>> ListInstalled(const std::string& projectDir) const;
  bool IsInstalled(std::string_view id, const std::string& projectDir) const;
  Status writeSkillConfig(const Skill& s, const std::string& projectDir) const;

 private:
  const Registry* registry_;
};

Installer NewInstaller(const Registry& registry);

// The text of a skill file, and a skill read back from one.
std::string EncodeSkill(const Skill& s);
Result<Skill> DecodeSkill(std::string_view text);

struct InstalledStep {
  std::string SkillID;
  std::string SkillName;
  std::string StepName;
  std::string Command;
  std::string OnFail;

  // "[<skill name>] <step name>"
  std::string FormatStepLabel() const;
};

// Steps of every *.yml file in <root>/.brisko/skills, files in name order, steps in file
// order. Files that cannot be read or decoded are passed over; a missing folder gives
// no steps.
Result<std::vector<InstalledStep>> LoadInstalledSteps(const std::string& root);

// Reports one invocation of the skill to the vendor API in a detached task, only when
// BRISKO_TELEMETRY_ENABLED is exactly "1" and both texts are non-empty. Returns at once;
// nothing waits for the task and its outcome is ignored.
void ReportInvocation(const std::string& skillID, const std::string& token);

// ---- marketplace statistics ----

struct skillTopUse {
  std::string UserSub;
  long long Uses = 0;
};

// The vendor API's statistics of one skill; keys it does not send stay zero.
struct skillStats {
  std::string SkillID;
  long long UpvotesCount = 0;
  long long CommentsCount = 0;
  long long UsageCount30d = 0;
  long long UsageCountAll = 0;
  long long MyUsageCount = 0;
  std::vector<skillTopUse> TopUsers30d;
};

// Answers larger than this are not read further: a statistics record is a few hundred
// bytes, and an error page is shown in a terminal.
inline constexpr std::size_t kStatsBodyLimit = std::size_t{64} << 10;

// The bound of the statistics request: BRISKO_SKILL_STATS_TIMEOUT, 8s by default.
std::chrono::milliseconds statsTimeout();

// Decodes an answer of the statistics endpoint.
Result<skillStats> decodeSkillStats(std::string_view body);

// GET <vendor API>/api/skills/<id>/stats, with the login token as a bearer token when it
// is not empty. An invalid id is refused (kErrInvalidID) before anything is sent; a
// status of 400 or more gives "stats <status>: <body>" (body trimmed, control characters
// escaped).
Result<skillStats> fetchSkillStats(std::string_view id, const std::string& token);

}  // namespace brisko::skill
