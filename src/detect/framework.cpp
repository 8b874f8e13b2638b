// Framework detection: fixed rule lists per stack, the first rule that holds decides.
#include <re2/re2.h>

#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"
#include "detect/internal.h"

namespace brisko::detect {

namespace {

// One entry of a substring rule list: when the file text contains text, the result is framework.
struct ContainsRule {
  std::string_view text;
  std::string_view framework;
};

// The framework of the first rule whose text the file contains.
std::string firstContained(const std::string& path, std::initializer_list<ContainsRule> rules) {
  // A missing or unreadable file gives "" without trying any rule.
  auto content = readFileString(path);
  if (!content) return "";
  // Rules are tried in list order, not by where their text appears in the file: a package.json
  // naming both "vue" and "vite" gives vue because the vue rule comes first.
  for (const auto& r : rules) {
    if (content->find(r.text) != std::string::npos) return std::string(r.framework);
  }
  return "";
}

// Matches a Project element whose Sdk attribute is the Blazor WebAssembly SDK, with either quote
// style and any attributes before it; compiled once on first use.
const RE2& blazorRe() {
  static const RE2 re(R"(<Project\s+[^>]*Sdk\s*=\s*["']Microsoft\.NET\.Sdk\.BlazorWebAssembly["'])");
  return re;
}
// The quote required right after Web means only that exact SDK name matches, not a longer one that
// begins with it.
const RE2& webSdkRe() {
  static const RE2 re(R"(<Project\s+[^>]*Sdk\s*=\s*["']Microsoft\.NET\.Sdk\.Web["'])");
  return re;
}
const RE2& workerSdkRe() {
  static const RE2 re(R"(<Project\s+[^>]*Sdk\s*=\s*["']Microsoft\.NET\.Sdk\.Worker["'])");
  return re;
}
// Matches a PackageReference whose Include begins with Microsoft.AspNetCore, so any package of
// that family counts.
const RE2& aspNetCorePackageRe() {
  static const RE2 re(R"(<PackageReference\s+[^>]*Include\s*=\s*["']Microsoft\.AspNetCore)");
  return re;
}
// Allows simple one-level elements before the groupId inside parent:
// <parent><artifactId>x</artifactId><groupId>org.springframework.boot</groupId> matches.
const RE2& springParentRe() {
  static const RE2 re(
      R"((?s)<parent>\s*(?:<[^/>]+>[^<]*</[^>]+>\s*)*<groupId>\s*org\.springframework\.boot\s*</groupId>)");
  return re;
}
const RE2& springMavenPluginRe() {
  static const RE2 re(R"(<artifactId>\s*spring-boot-maven-plugin\s*</artifactId>)");
  return re;
}
const RE2& springGradlePluginRe() {
  // Accepts both id("org.springframework.boot") and id 'org.springframework.boot', the parenthesis
  // being optional.
  static const RE2 re(R"(id\s*\(?\s*["']org\.springframework\.boot["'])");
  return re;
}

}  // namespace

// Dispatches on the stack name with the project's folder; stacks without a detector, and unknown
// names, give "".
std::string detectFramework(const std::string& root, const std::string& rel, std::string_view stack) {
  const std::string dir = fs::joinPath(root, rel);
  if (stack == "go") return detectGoFramework(dir);
  if (stack == "node") return detectNodeFramework(dir);
  if (stack == "python") return detectPythonFramework(dir);
  if (stack == "java") return detectJavaFramework(dir);
  if (stack == "ruby") return detectRubyFramework(dir);
  if (stack == "php") return detectPHPFramework(dir);
  if (stack == "rust") return detectRustFramework(dir);
  if (stack == "scala") return detectScalaFramework(dir);
  if (stack == "csharp") return detectCSharpFramework(dir);
  // Dart and Elixir use one case-sensitive substring check of their manifest.
  if (stack == "dart") return fileContains(fs::joinPath(dir, "pubspec.yaml"), "flutter") ? "flutter" : "";
  if (stack == "elixir") return fileContains(fs::joinPath(dir, "mix.exs"), "phoenix") ? "phoenix" : "";
  return "";
}

std::string detectGoFramework(const std::string& dir) {
  // go.mod is searched for module path fragments; gin is tried first, so a module requiring both
  // gin and echo reports gin.
  return firstContained(fs::joinPath(dir, "go.mod"), {
                                                         {"gin-gonic", "gin"},
                                                         {"labstack/echo", "echo"},
                                                         {"gofiber", "fiber"},
                                                         {"go-chi", "chi"},
                                                         {"a-h/templ", "templ"},
                                                     });
}

std::string detectNodeFramework(const std::string& dir) {
  // Config files are checked in table order and win over any package.json content; .storybook is a
  // folder, which fileExists also accepts, and turbo.json gives turborepo even when package.json
  // names another framework.
  static constexpr std::pair<std::string_view, std::string_view> configFiles[] = {
      {"next.config.js", "nextjs"},        {"next.config.mjs", "nextjs"},     {"next.config.ts", "nextjs"},
      {"nuxt.config.ts", "nuxt"},          {"svelte.config.js", "sveltekit"}, {"astro.config.mjs", "astro"},
      {"gatsby-config.js", "gatsby"},      {"docusaurus.config.js", "docusaurus"},
      {".storybook", "storybook"},         {"turbo.json", "turborepo"},
  };
  for (const auto& [file, fw] : configFiles) {
    if (fileExists(fs::joinPath(dir, file))) return std::string(fw);
  }
  return detectNodePkgFramework(fs::joinPath(dir, "package.json"));
}

// Most rules include the surrounding quotes so only an exact name matches: "vue" does not match
// "vue-router". create-t3-app is unquoted and so matches anywhere in the text.
std::string detectNodePkgFramework(const std::string& pkgPath) {
  return firstContained(pkgPath, {
                                     {"create-t3-app", "t3"},
                                     {R"("expo")", "expo"},
                                     {R"("electron")", "electron"},
                                     {R"("hono")", "hono"},
                                     {R"("elysia")", "elysia"},
                                     {R"("react-scripts")", "cra"},
                                     {R"("angular")", "angular"},
                                     {R"("vue")", "vue"},
                                     {R"("vite")", "vite"},
                                 });
}

std::string detectPythonFramework(const std::string& dir) {
  // File markers decide before dependencies: manage.py or wsgi.py give django even when the
  // manifests list flask.
  if (fileExists(fs::joinPath(dir, "manage.py")) || fileExists(fs::joinPath(dir, "wsgi.py"))) return "django";
  if (fileExists(fs::joinPath(dir, "scrapy.cfg"))) return "scrapy";
  return detectPythonDeps(dir);
}

std::string detectPythonDeps(const std::string& dir) {
  // Tried in order; both airflow rows are needed because pyDepRegex does not accept a hyphen
  // before a name, so airflow alone would not match apache-airflow.
  static constexpr std::pair<std::string_view, std::string_view> deps[] = {
      {"django", "django"},          {"fastapi", "fastapi"}, {"flask", "flask"},     {"streamlit", "streamlit"},
      {"celery", "celery"},          {"apache-airflow", "airflow"}, {"airflow", "airflow"},
      {"torch", "ml"},               {"tensorflow", "ml"},
  };
  for (const auto& [dep, fw] : deps) {
    if (hasPyDep(dir, dep)) return std::string(fw);
  }
  return "";
}

// Case-insensitive and per line; dep must follow a line start, whitespace, a quote, comma, [ or =,
// may carry an extras list, and must be followed by a line end, whitespace, a quote, a version
// operator, ;, comma or ]. For flask: flask>=2.0, "flask[async]" and a bare flask line match;
// flask-login does not.
std::string pyDepRegex(std::string_view dep) {
  return R"((?im)(?:^|[\s"',\[=]))" + RE2::QuoteMeta(re2::StringPiece(dep.data(), dep.size())) +
         R"((?:\[[^\]]+\])?(?:$|[\s"'<>=~!;,\]]))";
}

std::string stripComments(std::string_view text, std::string_view fileName) {
  // setup.py is kept whole; for the other manifests each line loses everything from its first #,
  // so a commented-out requirement such as # django does not count.
  if (fileName.size() >= 3 && fileName.substr(fileName.size() - 3) == ".py") return std::string(text);
  std::string out;
  // The extra byte covers a newline appended after a last line that had none.
  out.reserve(text.size() + 1);
  for (std::string_view line : splitLines(text)) {
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    out.append(line);
    out += '\n';
  }
  return out;
}

bool hasPyDep(const std::string& dir, std::string_view dep) {
  // The pattern is built and compiled on each call; a pattern that fails to compile makes the
  // dependency absent.
  RE2 re(pyDepRegex(dep));
  if (!re.ok()) return false;
  // Manifests are tried in this order; unreadable ones are skipped and the first whose stripped
  // text matches returns true.
  for (std::string_view manifest : {"requirements.txt", "pyproject.toml", "Pipfile", "setup.py"}) {
    auto text = readFileString(fs::joinPath(dir, manifest));
    if (!text) continue;
    if (RE2::PartialMatch(stripComments(*text, manifest), re)) return true;
  }
  return false;
}

bool isSpringBootPom(std::string_view text) {
  // Either a Spring Boot parent or the Spring Boot Maven plugin is enough.
  return RE2::PartialMatch(text, springParentRe()) || RE2::PartialMatch(text, springMavenPluginRe());
}

bool isSpringBootGradle(std::string_view text) { return RE2::PartialMatch(text, springGradlePluginRe()); }

bool detectSpringBoot(const std::string& dir) {
  // pom.xml is checked before the Gradle files; any one match decides.
  if (auto pom = readFileString(fs::joinPath(dir, "pom.xml")); pom && isSpringBootPom(*pom)) return true;
  for (std::string_view f : {"build.gradle", "build.gradle.kts"}) {
    if (auto g = readFileString(fs::joinPath(dir, f)); g && isSpringBootGradle(*g)) return true;
  }
  return false;
}

std::vector<std::string> javaBuildFiles(const std::string& dir) {
  std::vector<std::string> out;
  // Only existing files are listed, in this fixed order, which sets the file
  // detectJavaFrameworkFromBuildFiles reads first.
  for (std::string_view f : {"pom.xml", "build.gradle", "build.gradle.kts"}) {
    std::string p = fs::joinPath(dir, f);
    if (fileExists(p)) out.push_back(p);
  }
  return out;
}

std::string detectJavaFrameworkFromBuildFiles(const std::vector<std::string>& files) {
  for (const auto& f : files) {
    // Files are read in order and the first file with any hit decides; within a file kotlin is
    // last, so a Quarkus build that mentions kotlin reports quarkus.
    std::string fw = firstContained(f, {
                                           {"quarkus", "quarkus"},
                                           {"micronaut", "micronaut"},
                                           {"com.android", "android"},
                                           {"kotlin", "kotlin"},
                                       });
    if (!fw.empty()) return fw;
  }
  return "";
}

std::string detectJavaFramework(const std::string& dir) {
  // Spring Boot is checked first, so a Spring Boot build that also mentions kotlin reports
  // spring-boot.
  if (detectSpringBoot(dir)) return "spring-boot";
  return detectJavaFrameworkFromBuildFiles(javaBuildFiles(dir));
}

std::string detectRubyFramework(const std::string& dir) {
  // config/routes.rb gives rails before the Gemfile is read.
  if (fileExists(fs::joinPath(dir, "config/routes.rb"))) return "rails";
  return fileContains(fs::joinPath(dir, "Gemfile"), "sinatra") ? "sinatra" : "";
}

std::string detectPHPFramework(const std::string& dir) {
  // artisan gives laravel before composer.json is searched.
  if (fileExists(fs::joinPath(dir, "artisan"))) return "laravel";
  return fileContains(fs::joinPath(dir, "composer.json"), "symfony") ? "symfony" : "";
}

std::string detectRustFramework(const std::string& dir) {
  // Substring checks on Cargo.toml; the first listed rule that hits wins.
  return firstContained(fs::joinPath(dir, "Cargo.toml"), {
                                                             {"actix-web", "actix"},
                                                             {"axum", "axum"},
                                                             {"rocket", "rocket"},
                                                             {"tauri", "tauri"},
                                                             {"leptos", "leptos"},
                                                         });
}

std::string detectScalaFramework(const std::string& dir) {
  return fileContains(fs::joinPath(dir, "build.sbt"), "play") ? "play" : "";
}

std::string detectCSharpFramework(const std::string& dir) {
  // Collects the .csproj names of this folder only; subfolders are not searched.
  std::vector<std::string> projectFiles;
  fs::WalkOptions opts;
  opts.maxDepth = 0;  // list the folder only
  auto listed = fs::walk(dir, opts, [&](const std::string& rel, bool isDir, int) {
    size_t dot = rel.rfind('.');
    // The suffix test uses the last dot, so a.csproj matches while a.csproj.user does not.
    if (!isDir && dot != std::string::npos && rel.substr(dot) == ".csproj") projectFiles.push_back(rel);
    return fs::WalkAction::Continue;
  });
  // A folder that cannot be listed gives "".
  if (!listed) return "";
  // Files are read in walk order and the first readable file with a hit decides; within one file
  // the Blazor SDK is tested before the web, worker and ASP.NET Core package checks, all of which
  // give aspnetcore.
  for (const auto& name : projectFiles) {
    auto text = readFileString(fs::joinPath(dir, name));
    if (!text) continue;
    if (RE2::PartialMatch(*text, blazorRe())) return "blazor";
    if (RE2::PartialMatch(*text, webSdkRe()) || RE2::PartialMatch(*text, workerSdkRe()) ||
        RE2::PartialMatch(*text, aspNetCorePackageRe())) {
      return "aspnetcore";
    }
  }
  return "";
}

}  // namespace brisko::detect
