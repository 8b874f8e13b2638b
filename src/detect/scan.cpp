// Project detection: the marker search, the project constructor and the probes.
#include <re2/re2.h>
#include <sys/stat.h>

#include <unordered_map>

#include "base/fs.h"
#include "base/glob.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/walk.h"
#include "detect/internal.h"

namespace brisko::detect {

namespace {

// The folder of a walk entry relative to the root; "." for the root itself.
std::string relDirOf(std::string_view relPath) {
  // For a/b/go.mod the folder is a/b; a name with no slash lies in the root.
  size_t slash = relPath.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(relPath.substr(0, slash));
}

std::string dirOf(const std::string& root, const std::string& rel) {
  // rel "." maps to the cleaned root instead of a join with ".".
  return rel == "." ? fs::cleanPath(root) : fs::joinPath(root, rel);
}

fs::WalkOptions scanWalkOptions(int maxDepth) {
  // Every walk in this file prunes the shared skip set; maxDepth is passed through unchanged.
  fs::WalkOptions o;
  o.maxDepth = maxDepth;
  o.skipDirNames = SkipDirNames();
  return o;
}

// A matcher over base names for all marker rows at once, so one walk serves the whole
// table. Patterns of the form "*<literal>" become suffix tests; anything else goes
// through the Go-compatible matcher.
class MarkerIndex {
 public:
  // Names without * go into the exact map; * followed by a literal with no further glob characters
  // becomes a suffix test, so *.csproj tests for the suffix .csproj; any other pattern keeps its
  // full text for fs::match.
  MarkerIndex() {
    auto rows = markerFiles();
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string_view f = rows[i].file;
      if (f.find('*') == std::string_view::npos) {
        // The map keys view strings of the constant table, which has static storage.
        exact_[f].push_back(i);
        continue;
      }
      std::string_view rest = f.substr(1);
      bool plainSuffix = f[0] == '*' && rest.find_first_of("*?[\\") == std::string_view::npos;
      patterns_.push_back({i, plainSuffix, plainSuffix ? rest : f});
    }
  }

  template <class Fn>
  void forEachRow(std::string_view name, Fn&& fn) const {
    if (auto it = exact_.find(name); it != exact_.end()) {
      for (size_t i : it->second) fn(i);
    }
    for (const auto& p : patterns_) {
      // A pattern fs::match cannot evaluate counts as no hit.
      bool hit = p.suffixOnly ? name.ends_with(p.text) : fs::match(p.text, name).value_or(false);
      if (hit) fn(p.row);
    }
  }

 private:
  struct Pattern {
    size_t row;
    bool suffixOnly;
    std::string_view text;
  };
  std::unordered_map<std::string_view, std::vector<size_t>> exact_;
  std::vector<Pattern> patterns_;
};

const MarkerIndex& markerIndex() {
  // Built once on first use and shared by every Scan.
  static const MarkerIndex index;
  return index;
}

const RE2& mavenModulesRe() {
  // Requires <module> as the first element after <modules> once whitespace is skipped; an empty
  // <modules/> does not match.
  static const RE2 re(R"((?s)<modules>\s*<module>)");
  return re;
}
const RE2& importFinderRe() {
  // Captures the quoted specifier after from or require(: import x from "../dist/index.js"
  // captures ../dist/index.js.
  static const RE2 re(R"((?:from\s+|require\s*\(\s*)["']([^"']+)["'])");
  return re;
}
const RE2& buildOutputRe() {
  // The folder word must follow the start of the specifier or a run of ./ and ../ segments:
  // ./dist/x and ../../lib/x give dist and lib, while some/lib/x gives no match.
  static const RE2 re(R"((?:^|\./|\.\./)+(build|dist|lib|out)/)");
  return re;
}

bool hasSourceTree(const std::string& dir) {
  return fs::isDir(fs::joinPath(dir, "src/main")) || fs::isDir(fs::joinPath(dir, "src/test"));
}

bool isJSOrTSSource(std::string_view name) {
  for (std::string_view ext : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

bool isDefaultTestScript(std::string_view cmd) {
  // The empty test script and the placeholder written by npm init both count as having no test.
  return cmd.empty() || cmd == R"(echo "Error: no test specified" && exit 1)";
}

// compilerOptions.noEmit of a strict-JSON tsconfig.json; false for anything else.
bool tsconfigNoEmit(const std::string& dir) {
  auto text = readFileString(fs::joinPath(dir, "tsconfig.json"));
  // Any read, parse or type failure on the way to compilerOptions.noEmit gives false, as does a
  // non-boolean noEmit.
  if (!text) return false;
  auto doc = json::parse(*text);
  if (!doc || !doc->is_object()) return false;
  auto co = doc->find("compilerOptions");
  if (co == doc->end() || !co->is_object()) return false;
  auto ne = co->find("noEmit");
  return ne != co->end() && ne->is_boolean() && ne->get<bool>();
}

// The build-output word of the first module specifier that points into build output.
std::string scanForBuildImports(const std::string& dir) {
  std::string reason;
  // The tree below dir is walked with the shared skip set, so folders such as dist and
  // node_modules are not read themselves.
  auto opts = scanWalkOptions(-1);
  (void)fs::walk(dir, opts, [&](const std::string& rel, bool isDir, int) {
    if (isDir || !isJSOrTSSource(fs::lastElement(rel))) return fs::WalkAction::Continue;
    auto text = readFileString(fs::joinPath(dir, rel));
    if (!text) return fs::WalkAction::Continue;
    re2::StringPiece input(*text);
    std::string spec;
    // Every import of a file is checked in turn; the first specifier pointing into build output
    // stops the whole walk and records its folder word.
    while (RE2::FindAndConsume(&input, importFinderRe(), &spec)) {
      std::string word;
      if (RE2::PartialMatch(spec, buildOutputRe(), &word)) {
        reason = word;
        return fs::WalkAction::Stop;
      }
    }
    return fs::WalkAction::Continue;
  });
  // Empty when no specifier matched.
  return reason;
}

}  // namespace

// --- paths ---

std::optional<std::string> relPath(const std::string& basePath, const std::string& targPath) {
  // Both paths are cleaned, so the comparison is purely lexical; links are not resolved.
  std::string base = fs::cleanPath(basePath);
  std::string targ = fs::cleanPath(targPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  bool baseSlashed = !base.empty() && base[0] == '/';
  bool targSlashed = !targ.empty() && targ[0] == '/';
  // A relative target cannot be expressed against an absolute base, nor the other way round.
  if (baseSlashed != targSlashed) return std::nullopt;
  size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Steps through both paths one component at a time and stops at the first pair that differs,
  // leaving b0 and t0 at the start of the remaining parts.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (targ.compare(t0, ti - t0, base, b0, bi - b0) != 0) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // If the base goes on with a .. component the way back cannot be known.
  if (base.compare(b0, bi - b0, "..") == 0) return std::nullopt;
  // Each remaining base component needs one ..: base /a/b/c and target /a/x share /a, leaving b/c
  // (one separator, two ..) and x, which gives ../../x.
  if (b0 != bl) {
    size_t seps = 0;
    for (size_t i = b0; i < bl; ++i) seps += base[i] == '/';
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += "/..";
    if (t0 != tl) out += "/" + targ.substr(t0);
    return out;
  }
  return targ.substr(t0);
}

std::optional<std::string> absPath(const std::string& path) {
  // Absolute paths are only cleaned; relative ones are joined to the working folder, and a working
  // folder that cannot be read gives nullopt.
  if (!path.empty() && path[0] == '/') return fs::cleanPath(path);
  auto cwd = fs::currentDir();
  if (!cwd) return std::nullopt;
  return fs::joinPath(*cwd, path);
}

// --- file probes ---

std::optional<std::string> readFileString(const std::string& path) {
  // Every read failure becomes nullopt; the error itself is dropped.
  auto r = fs::readFile(path);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool isSpecialFile(const std::string& path) {
  struct stat sb{};
  // stat follows links, so a link to a FIFO is special; a path that cannot be stat'ed is not
  // special, so missing files pass this test.
  return ::stat(path.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat sb{};
  // Only regular files and folders count; a FIFO, device or socket reports false even though it
  // exists.
  return ::stat(path.c_str(), &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISDIR(sb.st_mode));
}

bool fileContains(const std::string& path, std::string_view text) {
  auto content = readFileString(path);
  return content && content->find(text) != std::string::npos;
}

bool FileExistsPublic(const std::string& path) { return fileExists(path); }
bool FileContainsPublic(const std::string& path, std::string_view text) { return fileContains(path, text); }

std::vector<std::string> findFiles(const std::string& root, std::string_view name, int maxDepth) {
  std::vector<std::string> out;
  (void)fs::walk(root, scanWalkOptions(maxDepth), [&](const std::string& rel, bool isDir, int) {
    // Only the base name is compared, so a file of that name anywhere within maxDepth is found.
    if (!isDir && fs::lastElement(rel) == name) {
      std::string path = fs::joinPath(root, rel);
      if (!isSpecialFile(path)) out.push_back(std::move(path));
    }
    return fs::WalkAction::Continue;
  });
  return out;
}

std::vector<std::string> findGlob(const std::string& root, std::string_view pattern, int maxDepth) {
  std::vector<std::string> out;
  (void)fs::walk(root, scanWalkOptions(maxDepth), [&](const std::string& rel, bool isDir, int) {
    // The pattern is matched against the base name; a pattern that cannot be evaluated matches
    // nothing.
    if (!isDir && fs::match(pattern, fs::lastElement(rel)).value_or(false)) {
      std::string path = fs::joinPath(root, rel);
      if (!isSpecialFile(path)) out.push_back(std::move(path));
    }
    return fs::WalkAction::Continue;
  });
  return out;
}

// --- build-tool probes ---

BuildTool DetectNodeBuildTool(const std::string& dir, const std::string& root) {
  // Both paths are made absolute so the climb can compare folders with root lexically.
  auto absDir = absPath(dir);
  auto absRoot = absPath(root);
  if (!absDir || !absRoot) return "npm";
  std::string cur = *absDir;
  // Each folder from dir upward is searched for the lockfiles in table order; for dir /r/apps/web
  // and root /r, /r/apps/web, /r/apps and /r are searched, while a dir outside root only has its
  // own folder searched, since its parent already lies outside root.
  for (;;) {
    for (const auto& lf : nodeLockfiles()) {
      if (fileExists(fs::joinPath(cur, lf.file))) return std::string(lf.tool);
    }
    if (cur == *absRoot) return "npm";
    size_t slash = cur.rfind('/');
    // A slash at position 0 means the parent is the file-system root.
    std::string parent = slash == 0 ? "/" : cur.substr(0, slash);
    if (slash == std::string::npos || parent == cur) return "npm";
    auto rel = relPath(*absRoot, parent);
    // A parent that relPath cannot express, or that starts with .., lies outside root and ends the
    // search with npm.
    if (!rel || *rel == ".." || rel->starts_with("../")) return "npm";
    cur = parent;
  }
}

BuildTool DetectNodeBuildToolAtRoot(const std::string& root) { return DetectNodeBuildTool(root, root); }

std::string DetectJavaBuildTool(const std::string& dir) {
  // A POM together with any Gradle marker gives mixed.
  bool pom = fileExists(fs::joinPath(dir, "pom.xml"));
  bool gradle = false;
  for (auto m : gradleMarkers()) {
    if (fileExists(fs::joinPath(dir, m))) {
      gradle = true;
      break;
    }
  }
  if (pom && gradle) return "mixed";
  if (pom) return "maven";
  if (gradle) return "gradle";
  return "unknown";
}

BuildTool JavaBuildToolToBuildTool(std::string_view javaTool) {
  if (javaTool == "maven" || javaTool == "mixed") return "maven";
  if (javaTool == "gradle") return "gradle";
  return "";
}

bool HasGradleWrapper(const std::string& dir) { return fileExists(fs::joinPath(dir, "gradlew")); }

bool IsMavenAggregator(const std::string& dir) {
  // A POM with modules beside its own src/main or src/test still counts as a project, not an
  // aggregator.
  auto pom = readFileString(fs::joinPath(dir, "pom.xml"));
  if (!pom || !RE2::PartialMatch(*pom, mavenModulesRe())) return false;
  return !hasSourceTree(dir);
}

bool HasClojureSignal(const std::string& dir) {
  for (auto m : clojureMarkers()) {
    if (fileExists(fs::joinPath(dir, m))) return true;
  }
  return false;
}

BuildTool DetectClojure(const std::string& dir) {
  // Earlier files win: a folder with deps.edn and bb.edn gives clj.
  static constexpr std::pair<std::string_view, std::string_view> order[] = {
      {"deps.edn", "clj"}, {"project.clj", "lein"}, {"shadow-cljs.edn", "shadow-cljs"},
      {"build.boot", "boot"}, {"bb.edn", "bb"},
  };
  for (const auto& [file, tool] : order) {
    if (fileExists(fs::joinPath(dir, file))) return std::string(tool);
  }
  return "";
}

bool DepsEdnHasAlias(const std::string& dir, const std::string& alias) {
  auto text = readFileString(fs::joinPath(dir, "deps.edn"));
  if (!text) return false;
  // Only the first :aliases { matters; the alias is then searched anywhere in the rest of the
  // file.
  static const RE2 aliasesRe(R"(:aliases\s*\{)");
  re2::StringPiece input(*text);
  re2::StringPiece found;
  if (!aliasesRe.Match(input, 0, input.size(), RE2::UNANCHORED, &found, 1)) return false;
  std::string_view after(found.data() + found.size(), text->data() + text->size() - (found.data() + found.size()));
  // The word boundary after the quoted name means alias test matches :test but not :testing.
  RE2 aliasRe(":" + RE2::QuoteMeta(alias) + R"(\b)");
  return RE2::PartialMatch(after, aliasRe);
}

bool BbEdnHasTask(const std::string& dir, const std::string& task) {
  auto text = readFileString(fs::joinPath(dir, "bb.edn"));
  if (!text) return false;
  // Only the text between :tasks { and the first following } is searched, and the task may appear
  // there as any whole word.
  RE2 taskRe(R"((?s):tasks\s*\{[^}]*\b)" + RE2::QuoteMeta(task) + R"(\b)");
  return RE2::PartialMatch(*text, taskRe);
}

std::optional<std::set<std::string>> NodeScripts(const std::string& dir) {
  auto text = readFileString(fs::joinPath(dir, "package.json"));
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  if (!doc) return std::nullopt;
  std::set<std::string> out;
  // A JSON null document, or a missing or null scripts member, gives an empty set rather than
  // nullopt.
  if (doc->is_null()) return out;
  if (!doc->is_object()) return std::nullopt;
  auto scripts = doc->find("scripts");
  if (scripts == doc->end() || scripts->is_null()) return out;
  if (!scripts->is_object()) return std::nullopt;
  // All values are checked before any name is collected, so one non-string value gives nullopt
  // instead of a partial set.
  for (const auto& [name, cmd] : scripts->items()) {
    if (!cmd.is_string() && !cmd.is_null()) return std::nullopt;
  }
  for (const auto& [name, cmd] : scripts->items()) {
    // A null script counts as empty, so "test": null is dropped like the placeholder.
    std::string c = cmd.is_string() ? cmd.get<std::string>() : "";
    if (name == "test" && isDefaultTestScript(c)) continue;
    out.insert(name);
  }
  return out;
}

std::pair<bool, std::string> NeedsBuildBeforeTest(const std::string& dir) {
  // The source walk runs only after tsconfig is found to set noEmit true.
  if (!tsconfigNoEmit(dir)) return {false, ""};
  std::string reason = scanForBuildImports(dir);
  if (reason.empty()) return {false, ""};
  return {true, reason};
}

// --- scan ---

bool skipMarker(const MarkerRow& row, const std::string& dir) {
  // Only the pom.xml row is dropped for an aggregator; Gradle rows are still visited, subject to
  // the stack-and-folder key in Scan.
  if (row.stack == "java" && row.tool == "maven" && IsMavenAggregator(dir)) return true;
  // CMakeLists.txt and Makefile in a folder with any Clojure marker make no cpp project.
  if (row.stack == "cpp" && HasClojureSignal(dir)) return true;
  return false;
}

Project newProject(const std::string& root, const std::string& rel, const std::string& dir, const MarkerRow& row) {
  // Starts from the row's stack and tool and the folder's framework; the branches below replace
  // the tool for some stacks.
  Project p{std::string(row.stack), std::string(row.tool), detectFramework(root, rel, row.stack), rel};
  if (p.Stack == "java") {
    std::string jt = DetectJavaBuildTool(dir);
    // An unknown Java tool keeps the row's tool.
    if (jt != "unknown") {
      if (auto mapped = JavaBuildToolToBuildTool(jt); !mapped.empty()) p.BuildTool = mapped;
    }
  } else if (p.Stack == "node") {
    // Node projects always take their tool from lockfiles, replacing the row's npm.
    p.BuildTool = DetectNodeBuildTool(dir, root);
  } else if (p.Stack == "clojure") {
    // An empty result keeps the row's tool.
    if (auto tool = DetectClojure(dir); !tool.empty()) p.BuildTool = tool;
  }
  return p;
}

std::vector<Project> Scan(const std::string& root) {
  // Read once: when root is a workspace, node markers below the root make no projects.
  const bool workspace = DetectWorkspace(root).IsWorkspace;
  const auto rows = markerFiles();
  const MarkerIndex& index = markerIndex();

  // One walk collects every row's matches in walk order; visiting the rows afterwards in
  // table order gives the same list as one walk per row.
  std::vector<std::vector<std::string>> found(rows.size());
  (void)fs::walk(root, scanWalkOptions(kMaxScanDepth), [&](const std::string& rel, bool isDir, int) {
    // Markers are files; folders only guide the walk.
    if (isDir) return fs::WalkAction::Continue;
    bool special = false, checked = false;
    index.forEachRow(fs::lastElement(rel), [&](size_t row) {
      // The file is stat'ed at most once, and only when some row matches its name; a special file
      // is recorded for no row.
      if (!checked) {
        special = isSpecialFile(fs::joinPath(root, rel));
        checked = true;
      }
      if (!special) found[row].push_back(rel);
    });
    return fs::WalkAction::Continue;
  });

  std::vector<Project> projects;
  std::set<std::string> seen;
  // Rows in table order, each row's files in walk order, give the result order Scan promises.
  for (size_t i = 0; i < rows.size(); ++i) {
    const MarkerRow& row = rows[i];
    for (const auto& path : found[i]) {
      std::string rel = relDirOf(path);
      // Workspace packages are run through the workspace root, not as projects of their own.
      if (row.stack == "node" && workspace && rel != ".") continue;
      // The key is claimed before skipMarker runs, so a row skipped for a folder still keeps later
      // rows of the same stack out of that folder.
      std::string key = std::string(row.stack) + ":" + rel;
      if (!seen.insert(key).second) continue;
      std::string dir = dirOf(root, rel);
      if (skipMarker(row, dir)) continue;
      projects.push_back(newProject(root, rel, dir, row));
    }
  }
  return projects;
}

}  // namespace brisko::detect
