/*
 * Converts a Chef repository into a pipeline plan and its rendered YAML. normalizeChefRoot turns
 * the given path into the repository root. parseChefLayout scans that root into a chefLayout:
 * cookbooks, Test Kitchen file, dependency manifests and validate scripts. ConvertChefPlanned
 * gathers warnings from the layout, then drops names that are not UTF-8. buildChefPlan chains the
 * stages validate, lint, unit-test, deps and integration. Each stage written depends on the last
 * one written before it, and a stage with nothing to run is skipped.
 */
#include "migrate/chef.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"

namespace brisko::migrate {

namespace {

// One folder under cookbooks/ that holds a metadata.rb; HasSpec is set when its spec folder holds
// a .rb file at any depth.
struct chefCookbook {
  std::string Name;
  bool HasSpec = false;
};

// Filled once by parseChefLayout; leaveOutNonUTF8Names may later drop scripts and clear HasSpec
// before the plan is built.
struct chefLayout {
  std::string Root;
  std::vector<chefCookbook> Cookbooks;  // sorted by name
  std::string Kitchen;                  // path of the Test Kitchen file; empty when none
  bool HasBerksfile = false;
  bool HasPolicyfile = false;
  bool HasFoodcritic = false;
  bool UsesKnife = false;
  std::vector<std::string> ValidateScripts;  // file names, sorted
};

// Exists (links followed) and is not a folder.
bool fileExists(const std::string& path) {
  // stat follows links, so a link to a file counts, while a broken link fails stat and does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Go's filepath.Dir for an absolute, clean path.
std::string parentOf(std::string_view path) {
  // For "/a/b" the slice keeps "/a/", which cleanPath reduces to the parent; keeping the slash
  // means "/x" gives "/" rather than an empty string.
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return fs::cleanPath(path.substr(0, slash + 1));
}

// The entries of one folder as listed (a symbolic link is no folder), sorted.
std::vector<std::pair<std::string, bool>> listEntries(const std::string& dir) {
  std::vector<std::pair<std::string, bool>> entries;
  fs::WalkOptions opts;
  // Depth 0 keeps the listing to the folder's direct entries; the walk's return is discarded, so
  // the list holds whatever the callback saw.
  opts.maxDepth = 0;
  (void)fs::walk(dir, opts, [&](const std::string& rel, bool isDir, int) {
    entries.emplace_back(rel, isDir);
    return fs::WalkAction::Continue;
  });
  return entries;
}

// Returns "" when the path is empty, cannot be stat'ed or the current folder is unknown; the
// caller treats "" as an invalid root. "/repo/cookbooks" gives "/repo", and
// "/repo/cookbooks/nginx/metadata.rb" climbs from folder "/repo/cookbooks/nginx" past "cookbooks"
// to "/repo".
std::string normalizeChefRoot(const std::string& path) {
  if (path.empty()) return "";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  std::string abs;
  if (path.starts_with('/')) {
    abs = fs::cleanPath(path);
  } else {
    auto cwd = fs::currentDir();
    if (!cwd) return "";
    abs = fs::joinPath(*cwd, path);
  }
  if (S_ISDIR(st.st_mode)) return fs::baseName(abs) == "cookbooks" ? parentOf(abs) : abs;
  // A file in a cookbook's folder (its metadata.rb, say) stands for the repository root.
  std::string folder = parentOf(abs);
  std::string parent = parentOf(folder);
  if (fs::baseName(parent) == "cookbooks") return parentOf(parent);
  // A file anywhere else stands for its own folder: "/x/y/metadata.rb" gives "/x/y".
  return folder;
}

// True when the folder holds, at any depth, a file whose name ends in ".rb".
bool dirHasRubyFiles(const std::string& dir) {
  bool found = false;
  (void)fs::walk(dir, {}, [&](const std::string& rel, bool isDir, int) {
    // The first .rb file found ends the walk; nothing more is needed.
    if (!isDir && rel.ends_with(".rb")) {
      found = true;
      return fs::WalkAction::Stop;
    }
    return fs::WalkAction::Continue;
  });
  return found;
}

std::vector<chefCookbook> scanChefCookbooks(const std::string& root) {
  std::vector<chefCookbook> cookbooks;
  std::string dir = fs::joinPath(root, "cookbooks");
  for (const auto& [name, isDir] : listEntries(dir)) {
    // Plain files, links and hidden folders are not cookbooks.
    if (!isDir || name.starts_with('.')) continue;
    std::string cookbook = fs::joinPath(dir, name);
    if (!fileExists(fs::joinPath(cookbook, "metadata.rb"))) continue;
    cookbooks.push_back(chefCookbook{name, dirHasRubyFiles(fs::joinPath(cookbook, "spec"))});
  }
  // Sorted by name so stages, checks and warnings come out in a stable order.
  std::sort(cookbooks.begin(), cookbooks.end(),
            [](const chefCookbook& a, const chefCookbook& b) { return a.Name < b.Name; });
  return cookbooks;
}

std::string findChefKitchen(const std::string& root) {
  // Only these three names are tried, in this order; the first that exists is used.
  for (const char* name : {".kitchen.yml", "kitchen.yml", ".kitchen.yaml"}) {
    std::string path = fs::joinPath(root, name);
    if (fileExists(path)) return path;
  }
  return "";
}

std::vector<std::string> scanValidateScripts(const std::string& root) {
  std::vector<std::string> scripts;
  for (const auto& [name, isDir] : listEntries(root)) {
    // Only files in the root itself whose names start with "validate" and end in .sh or .py.
    if (!isDir && name.starts_with("validate") && (name.ends_with(".sh") || name.ends_with(".py"))) {
      scripts.push_back(name);
    }
  }
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

bool scanForKnife(const std::string& root, const std::vector<std::string>& scripts) {
  return std::any_of(scripts.begin(), scripts.end(), [&](const std::string& name) {
    auto content = fs::readFile(fs::joinPath(root, name));
    // A script that cannot be read counts as not using knife; the trailing space keeps words that
    // merely begin with "knife" out.
    return content && content->find("knife ") != std::string::npos;
  });
}

chefLayout parseChefLayout(const std::string& root) {
  chefLayout layout;
  layout.Root = root;
  layout.Cookbooks = scanChefCookbooks(root);
  layout.Kitchen = findChefKitchen(root);
  layout.HasBerksfile = fileExists(fs::joinPath(root, "Berksfile"));
  layout.HasPolicyfile = fileExists(fs::joinPath(root, "Policyfile.rb"));
  layout.HasFoodcritic = fileExists(fs::joinPath(root, ".foodcritic"));
  layout.ValidateScripts = scanValidateScripts(root);
  layout.UsesKnife = scanForKnife(root, layout.ValidateScripts);
  return layout;
}

// ---- the stage writers; each returns the name of the last stage written ----

std::string addStage(PipelinePlan& plan, std::string name, std::vector<PlannedCheck> checks,
                     const std::string& previous) {
  PlannedStage stage;
  stage.name = std::move(name);
  stage.checks = std::move(checks);
  // The first stage written has no previous stage and so no dependency.
  if (!previous.empty()) stage.dependsOn.push_back(previous);
  plan.stages.push_back(std::move(stage));
  return plan.stages.back().name;
}

PlannedCheck check(std::string name, std::string run) {
  return PlannedCheck{.name = std::move(name), .run = std::move(run)};
}

std::string emitChefValidate(PipelinePlan& plan, const chefLayout& layout, const std::string& previous) {
  if (layout.ValidateScripts.empty()) return previous;
  std::vector<PlannedCheck> checks;
  for (const std::string& script : layout.ValidateScripts) {
    // "validate-db.sh" becomes "validate-db" before sanitizeName turns it into the check's name.
    std::string_view stem = script;
    if (stem.ends_with(".sh")) stem.remove_suffix(3);
    if (stem.ends_with(".py")) stem.remove_suffix(3);
    // Script names come from the repository: quoted so they stay one word.
    std::string run = (script.ends_with(".py") ? "python3 " : "bash ") + shellQuote(script);
    checks.push_back(check(sanitizeName(stem), std::move(run)));
  }
  return addStage(plan, "validate", std::move(checks), previous);
}

std::string emitChefLint(PipelinePlan& plan, const chefLayout& layout, const std::string& previous) {
  std::vector<PlannedCheck> checks{check("cookstyle", "cookstyle cookbooks/")};
  if (layout.HasFoodcritic) {
    // A check holding only a comment carries no command.
    checks.push_back(PlannedCheck{.comment = "# foodcritic is deprecated; cookstyle above replaces it."});
  }
  return addStage(plan, "lint", std::move(checks), previous);
}

std::string emitChefUnitTest(PipelinePlan& plan, const chefLayout& layout, const std::string& previous) {
  std::vector<PlannedCheck> checks;
  for (const chefCookbook& cb : layout.Cookbooks) {
    if (!cb.HasSpec) continue;
    checks.push_back(
        check("chefspec-" + sanitizeName(cb.Name), "rspec " + shellQuote("cookbooks/" + cb.Name + "/spec/")));
  }
  // With no specced cookbook no stage is written and previous passes through, so the next stage
  // depends on the one before.
  if (checks.empty()) return previous;
  return addStage(plan, "unit-test", std::move(checks), previous);
}

std::string emitChefDeps(PipelinePlan& plan, const chefLayout& layout, const std::string& previous) {
  std::vector<PlannedCheck> checks;
  if (layout.HasBerksfile) {
    checks.push_back(check("berks-install", "berks install"));
    checks.push_back(check("berks-verify", "berks verify"));
  }
  if (layout.HasPolicyfile) checks.push_back(check("policy-install", "chef install Policyfile.rb"));
  if (checks.empty()) return previous;
  return addStage(plan, "deps", std::move(checks), previous);
}

std::string emitChefIntegration(PipelinePlan& plan, const chefLayout& layout, const std::string& previous) {
  if (layout.Kitchen.empty()) return previous;
  return addStage(plan, "integration", {check("kitchen-test", "kitchen test")}, previous);
}

// Pipeline text is YAML, which holds only UTF-8: a script or cookbook whose name is not
// valid UTF-8 could only be written as some other name, so its check is left out.
void leaveOutNonUTF8Names(chefLayout& layout, std::vector<std::string>& warnings) {
  // A name is invalid when toValidUTF8 reports that it had to replace something.
  auto invalid = [](const std::string& name) {
    bool replaced = false;
    (void)toValidUTF8(name, &replaced);
    return replaced;
  };
  std::erase_if(layout.ValidateScripts, [&](const std::string& script) {
    if (!invalid(script)) return false;
    warnings.push_back("Validation script '" + toValidUTF8(script) +
                       "' not converted — its file name is not valid UTF-8; rename it or add it manually");
    return true;
  });
  for (chefCookbook& cb : layout.Cookbooks) {
    // The cookbook stays in the reported list; only its unit-test check is dropped.
    if (!cb.HasSpec || !invalid(cb.Name)) continue;
    warnings.push_back("ChefSpec specs of cookbook '" + toValidUTF8(cb.Name) +
                       "' not converted — its folder name is not valid UTF-8; rename it or add it manually");
    cb.HasSpec = false;
  }
}

PipelinePlan buildChefPlan(const chefLayout& layout) {
  PipelinePlan plan;
  plan.preamble = "# Generated by brisko init from Chef cookbook (v1.6.x)\n";
  std::string last;
  last = emitChefValidate(plan, layout, last);
  last = emitChefLint(plan, layout, last);
  last = emitChefUnitTest(plan, layout, last);
  last = emitChefDeps(plan, layout, last);
  // Integration is the last stage, so its returned name is not needed.
  emitChefIntegration(plan, layout, last);
  return plan;
}

}  // namespace

Planned<ChefConvertResult> ConvertChefPlanned(const std::string& path) {
  Planned<ChefConvertResult> out;
  ChefConvertResult& r = out.result;
  std::string root = normalizeChefRoot(path);
  if (root.empty()) {
    r.Warnings.push_back("Chef migrate: empty or invalid root");
    return out;
  }
  chefLayout layout = parseChefLayout(root);
  // Every cookbook is reported here, including those whose spec check is later left out for a
  // non-UTF-8 name.
  for (const chefCookbook& cb : layout.Cookbooks) r.Cookbooks.push_back(cb.Name);
  r.HasKitchen = !layout.Kitchen.empty();
  r.HasBerksfile = layout.HasBerksfile;
  r.HasPolicyfile = layout.HasPolicyfile;

  for (const chefCookbook& cb : layout.Cookbooks) {
    // These warnings use the raw names and are gathered before the UTF-8 filter, which clears
    // HasSpec.
    if (!cb.HasSpec) r.Warnings.push_back("No ChefSpec specs in cookbook '" + cb.Name + "' — skipped unit-test");
  }
  if (layout.HasFoodcritic) r.Warnings.push_back("foodcritic is deprecated — migrated to cookstyle");
  if (!layout.HasBerksfile && !layout.HasPolicyfile) {
    r.Warnings.push_back("No dependency manifest found — deps stage skipped");
  }
  if (layout.Kitchen.empty()) r.Warnings.push_back("No .kitchen.yml found — integration stage skipped");
  if (layout.UsesKnife) {
    r.Warnings.push_back("'knife' references detected in scripts — deprecated pattern, review before running");
  }
  // Must run after the warnings above read the layout and before buildChefPlan, so the plan never
  // holds a name YAML cannot carry.
  leaveOutNonUTF8Names(layout, r.Warnings);

  out.plan = buildChefPlan(layout);
  // The YAML is rendered from the same plan that is returned beside it.
  r.BriskoYAML = renderPipeline(out.plan);
  return out;
}

// For callers that need only the result; the plan is dropped.
ChefConvertResult ConvertChef(const std::string& path) { return ConvertChefPlanned(path).result; }

}  // namespace brisko::migrate
