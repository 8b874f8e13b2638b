/*
 * Turns catalog skills into project files and reads them back. A Registry built from the catalog
 * maps each id to a shared, read-only skill. Installer looks ids up there, encodes a skill with
 * EncodeSkill and writes it to <project>/.brisko/skills/<id>.yml; Uninstall, IsInstalled and
 * ListInstalled work on that same folder. At run time LoadInstalledSteps decodes each such file
 * with DecodeSkill and flattens all their steps into one list. ReportInvocation posts its request
 * from a detached task.
 */
#include "skill/skill.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/settings.h"
#include "base/task.h"
#include "base/walk.h"
#include "base/yaml.h"

namespace brisko::skill {

namespace {

using namespace std::chrono_literals;

// The one place the skills folder is spelled out, so every path the installer and
// LoadInstalledSteps build agrees.
std::string skillsDir(const std::string& project) { return project + "/.brisko/skills"; }

// A null item leaves all three fields empty, and the caller still appends it; a non-map is
// recorded in errs rather than returned, and unknown keys are ignored.
void decodeStep(const yaml::Node& node, Step& step, yaml::DecodeErrors& errs) {
  if (node.isNull()) return;
  if (!node.isMap()) {
    errs.mismatch(node, "skill.Step");
    return;
  }
  for (const auto& p : node.pairs) {
    const std::string& key = p.key.value;
    if (key == "name") errs.assign(step.Name, yaml::toString(p.value));
    else if (key == "run") errs.assign(step.Run, yaml::toString(p.value));
    else if (key == "on_fail") errs.assign(step.OnFail, yaml::toString(p.value));
  }
}

}  // namespace

Error InvalidIDError(std::string_view id) {
  return Error(fmt::format("invalid skill id {}", gotext::quote(id)), std::string(kErrInvalidID));
}

// Examples: "lint-strict" and "v1.2_x" pass; "" fails; ".hidden" and ".." fail on the leading dot;
// "a/b" fails on the slash. Any non-ASCII byte is refused as well.
bool ValidID(std::string_view id) {
  if (id.empty() || id.front() == '.') return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// ---- registry ----

Registry::Registry(const std::vector<Skill>& skills) {
  // Each skill is copied into its own shared_ptr, and a later skill with the same ID replaces an
  // earlier one. The map's key order is what sorts List.
  for (const auto& s : skills) skills_[s.ID] = std::make_shared<const Skill>(s);
}

Registry NewRegistry() { return Registry(Catalog()); }

const Skill* Registry::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = skills_.find(id);
  return it == skills_.end() ? nullptr : it->second.get();
}

// Readers share the lock, and the pointers are taken in the map's key order, so the list is sorted
// by id.
std::vector<const Skill*> Registry::List() const {
  std::shared_lock lock(mu_);
  std::vector<const Skill*> out;
  out.reserve(skills_.size());
  for (const auto& [id, s] : skills_) out.push_back(s.get());
  return out;
}

// ---- skill files ----

std::string EncodeSkill(const Skill& s) {
  using yaml::Node;
  // Keys go out in a fixed order, and on_fail only when it is set, so a step without one is
  // written with just name and run.
  Node tags = Node::seq();
  for (const auto& t : s.Tags) tags.push(Node::str(t));
  Node steps = Node::seq();
  for (const auto& st : s.Steps) {
    Node step = Node::map();
    step.add("name", Node::str(st.Name)).add("run", Node::str(st.Run));
    if (!st.OnFail.empty()) step.add("on_fail", Node::str(st.OnFail));
    steps.push(std::move(step));
  }
  Node config = Node::map();
  for (const auto& [k, v] : s.Config) config.add(k, Node::str(v));

  // verified and installs are plain scalars, so they read back as a bool and an integer. CreatedAt
  // is not written, so a round trip through a file loses it.
  Node doc = Node::map();
  doc.add("id", Node::str(s.ID))
      .add("name", Node::str(s.Name))
      .add("description", Node::str(s.Description))
      .add("version", Node::str(s.Version))
      .add("category", Node::str(s.Category))
      .add("author", Node::str(s.Author))
      .add("tags", std::move(tags))
      .add("verified", Node::plain(s.Verified ? "true" : "false"))
      .add("installs", Node::plain(std::to_string(s.Installs)))
      .add("steps", std::move(steps))
      .add("config", std::move(config));
  return yaml::emit(doc);
}

Result<Skill> DecodeSkill(std::string_view text) {
  auto root = yaml::parse(text);
  if (!root) return fail(root.error());
  Skill s;
  if (root->isNull()) return s;
  yaml::DecodeErrors errs;
  if (!root->isMap()) {
    errs.mismatch(*root, "skill.Skill");
    return fail(errs.status().error());
  }
  // Each assign records a type error in errs, and the loop moves on to the next key, so several
  // errors can be gathered. It stops early only when errs reports fatal, the status after the loop
  // turns what was gathered into the result, and unknown keys are skipped.
  for (const auto& p : root->pairs) {
    const std::string& key = p.key.value;
    const yaml::Node& v = p.value;
    if (key == "id") errs.assign(s.ID, yaml::toString(v));
    else if (key == "name") errs.assign(s.Name, yaml::toString(v));
    else if (key == "description") errs.assign(s.Description, yaml::toString(v));
    else if (key == "version") errs.assign(s.Version, yaml::toString(v));
    else if (key == "category") errs.assign(s.Category, yaml::toString(v));
    else if (key == "author") errs.assign(s.Author, yaml::toString(v));
    else if (key == "tags") errs.assign(s.Tags, yaml::toStringList(v));
    else if (key == "verified") errs.assign(s.Verified, yaml::toBool(v));
    else if (key == "installs") {
      std::int64_t n = 0;
      if (errs.assign(n, yaml::toInt(v))) s.Installs = n;
    } else if (key == "config") {
      errs.assign(s.Config, yaml::toStringMap(v));
    } else if (key == "steps") {
      if (v.isNull()) continue;
      if (!v.isSeq()) {
        errs.mismatch(v, "[]skill.Step");
        continue;
      }
      for (const auto& item : v.items) {
        Step step;
        decodeStep(item, step, errs);
        s.Steps.push_back(std::move(step));
      }
    }
    if (errs.fatal()) break;
  }
  if (auto st = errs.status(); !st) return fail(st.error());
  return s;
}

// ---- installer ----

Installer NewInstaller(const Registry& registry) { return Installer(registry); }

Status Installer::Install(std::string_view id, const std::string& projectDir) const {
  // An invalid id never reaches the registry and gets the same not-found error as an unknown id.
  const Skill* s = ValidID(id) ? registry_->Get(id) : nullptr;
  if (s == nullptr) return fail(fmt::format("skill {} not found", gotext::quote(id)));
  return writeSkillConfig(*s, projectDir);
}

Status Installer::writeSkillConfig(const Skill& s, const std::string& projectDir) const {
  // Checked again because this method is public, takes any Skill, and turns its ID into a file
  // name.
  if (!ValidID(s.ID)) return fail(InvalidIDError(s.ID));
  std::string dir = skillsDir(projectDir);
  if (auto st = fs::mkdirAll(dir, 0755); !st) return fail(Error::wrap("create skills dir", st.error()));
  std::string text = EncodeSkill(s);
  return fs::writeFileAtomic(dir + "/" + s.ID + ".yml", text, 0644);
}

Status Installer::Uninstall(std::string_view id, const std::string& projectDir) const {
  if (!ValidID(id)) return fail(InvalidIDError(id));
  std::string path = skillsDir(projectDir) + "/" + std::string(id) + ".yml";
  struct stat sb{};
  if (::stat(path.c_str(), &sb) != 0) return fail(fmt::format("skill {} is not installed", gotext::quote(id)));
  if (::unlink(path.c_str()) != 0) return fail(errnoError("remove", path, errno));
  return ok();
}

Result<std::vector<std::string>> Installer::ListInstalled(const std::string& projectDir) const {
  auto entries = fs::readDir(skillsDir(projectDir));
  if (!entries) {
    if (entries.error().is(kErrNotExist)) return std::vector<std::string>{};
    return fail(entries.error());
  }
  std::vector<std::string> ids;
  for (const auto& e : *entries) {
    // Directories are skipped, and so are names without the exact, case-sensitive ".yml" suffix.
    // Cutting four characters turns "lint-strict.yml" into "lint-strict", and the result is not
    // checked with ValidID.
    if (e.isDir || !e.name.ends_with(".yml")) continue;
    ids.push_back(e.name.substr(0, e.name.size() - 4));
  }
  return ids;
}

bool Installer::IsInstalled(std::string_view id, const std::string& projectDir) const {
  if (!ValidID(id)) return false;
  struct stat sb{};
  return ::stat((skillsDir(projectDir) + "/" + std::string(id) + ".yml").c_str(), &sb) == 0;
}

// ---- run-time steps ----

std::string InstalledStep::FormatStepLabel() const { return fmt::format("[{}] {}", SkillName, StepName); }

Result<std::vector<InstalledStep>> LoadInstalledSteps(const std::string& root) {
  std::string dir = skillsDir(root);
  auto entries = fs::readDir(dir);
  if (!entries) {
    if (entries.error().is(kErrNotExist)) return std::vector<InstalledStep>{};
    return fail(entries.error());
  }
  std::vector<InstalledStep> steps;
  for (const auto& e : *entries) {
    // Only the extension ".yml" exactly: ".yaml" and ".YML" files are not skills.
    auto dot = e.name.rfind('.');
    // rfind finds the last dot, so "a.yml" passes, while "a.yml.bak" and "yml" (no dot) are
    // skipped.
    if (e.isDir || dot == std::string::npos || e.name.substr(dot) != ".yml") continue;
    auto text = fs::readFile(dir + "/" + e.name);
    // An unreadable or undecodable file is passed over, so one bad file does not stop the steps of
    // the others.
    if (!text) continue;
    auto s = DecodeSkill(*text);
    if (!s) continue;
    for (const auto& st : s->Steps) steps.push_back({s->ID, s->Name, st.Name, st.Run, st.OnFail});
  }
  return steps;
}

// ---- invocation report ----

void ReportInvocation(const std::string& skillID, const std::string& token) {
  // Only exactly "1" turns the report on; "true" or "yes" leave it off, and an empty id or token
  // sends nothing.
  if (settings::env("BRISKO_TELEMETRY_ENABLED") != "1" || skillID.empty() || token.empty()) return;
  // The id comes from a file in the repository: only a plain id reaches the URL.
  if (!ValidID(skillID)) return;
  std::string url =
      fmt::format("{}/api/skills/{}/events/invoke", settings::vendorApiURL(), http::pathEscape(skillID));
  http::Options opts;
  opts.timeout = settings::durationSetting("BRISKO_SKILL_REPORT_TIMEOUT", 2s);
  // Detached: the process may end while the report is under way, and that is fine.
  task::detach([url = std::move(url), token, opts] {
    http::Client client(opts);
    (void)client.postJson(url, "{}", {{"Authorization", "Bearer " + token}});
  });
}

}  // namespace brisko::skill
