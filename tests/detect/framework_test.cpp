/*
 * Table-driven tests for detectFramework, which reads the manifests and config files of an app
 * folder and names its framework for a given stack. The file also tests two helpers: pyDepRegex,
 * which finds a Python dependency name as a whole token, and stripComments, which drops # comments
 * for some file types. Each case lists files relative to app/ and the expected name, with an empty
 * string meaning no framework.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "detect/internal.h"
#include "support/kit.h"

namespace brisko::detect {
namespace {

using testkit::TempDir;

// One detection case: stack selects the rule list, files are written under app/, and want is the
// framework name or empty.
struct FrameworkCase {
  std::string name;
  std::string stack;
  std::vector<std::pair<std::string, std::string>> files;
  std::string want;
};

// The parent element declares Spring Boot while the dependencies name quarkus; the expected
// spring-boot shows the parent check comes first.
const char* kSpringParentPom = R"(<project>
  <parent>
    <artifactId>spring-boot-starter-parent</artifactId>
    <version>3.2.0</version>
    <groupId>org.springframework.boot</groupId>
  </parent>
  <dependencies><dependency><artifactId>quarkus-core</artifactId></dependency></dependencies>
</project>)";

// Order matters in these rows. Node config files beat package.json, vue and react-scripts beat
// vite, and actix beats axum whatever the line order. For Java, pom.xml is read before
// build.gradle, and manage.py decides django before requirements.txt is read. A # comment hides a
// package in requirements.txt but not in setup.py. vite as a quoted key counts as a dependency but
// inside a string value does not, while create-t3-app matches anywhere. Any .csproj with a Web SDK
// gives aspnetcore.
std::vector<FrameworkCase> frameworkCases() {
  return {
      // node: configuration files first, then package.json in rule order
      {"next config over vite", "node",
       {{"next.config.mjs", ""}, {"package.json", R"({"devDependencies": {"vite": "5"}})"}}, "nextjs"},
      {"vue over vite", "node", {{"package.json", R"({"dependencies": {"vue": "3", "vite": "5"}})"}}, "vue"},
      {"cra over vite", "node", {{"package.json", R"({"dependencies": {"react-scripts": "5", "vite": "5"}})"}}, "cra"},
      {"turbo.json beats package.json", "node",
       {{"turbo.json", "{}"}, {"package.json", R"({"dependencies": {"vue": "3"}})"}}, "turborepo"},
      {".storybook folder counts", "node", {{".storybook/main.js", ""}}, "storybook"},
      {"unquoted vite is not a dependency", "node", {{"package.json", R"({"name": "vite-plugin-x"})"}}, ""},
      {"t3 by substring", "node", {{"package.json", R"({"x": "create-t3-app"})"}}, "t3"},
      // python
      {"#django in requirements.txt is a comment", "python", {{"requirements.txt", "requests\n# django\n"}}, ""},
      {"#django in setup.py counts", "python", {{"setup.py", "install_requires=[]  # django\n"}}, "django"},
      {"Flask==3.0", "python", {{"requirements.txt", "Flask==3.0\n"}}, "flask"},
      {"FLASK in any case", "python", {{"requirements.txt", "FLASK>=2\n"}}, "flask"},
      {"flask-cors alone is not flask", "python", {{"requirements.txt", "flask-cors==4.0\n"}}, ""},
      {"django extras", "python", {{"requirements.txt", "django[argon2]\n"}}, "django"},
      {"django-environ is not django", "python", {{"requirements.txt", "django-environ\n"}}, ""},
      {"quoted TOML dependency; django before fastapi", "python",
       {{"pyproject.toml", "dependencies = [\"fastapi>=0.1\", \"django>=4.2\"]\n"}}, "django"},
      {"manage.py first", "python", {{"manage.py", ""}, {"requirements.txt", "flask\n"}}, "django"},
      {"apache-airflow", "python", {{"Pipfile", "[packages]\napache-airflow = \"*\"\n"}}, "airflow"},
      {"torch is ml", "python", {{"requirements.txt", "torch==2.1\n"}}, "ml"},
      // java
      {"Spring parent over quarkus", "java", {{"pom.xml", kSpringParentPom}}, "spring-boot"},
      {"Spring Gradle plugin", "java", {{"build.gradle.kts", "plugins { id(\"org.springframework.boot\") }\n"}},
       "spring-boot"},
      {"kotlin in the POM wins over quarkus in build.gradle", "java",
       {{"pom.xml", "<project>kotlin</project>"}, {"build.gradle", "quarkus"}}, "kotlin"},
      {"android", "java", {{"build.gradle", "apply plugin: 'com.android.application'"}}, "android"},
      // csharp
      {"two csproj files: console then web", "csharp",
       {{"A.csproj", R"(<Project Sdk="Microsoft.NET.Sdk"></Project>)"},
        {"B.csproj", R"(<Project Sdk="Microsoft.NET.Sdk.Web"></Project>)"}},
       "aspnetcore"},
      {"blazor", "csharp", {{"App.csproj", R"(<Project Sdk='Microsoft.NET.Sdk.BlazorWebAssembly'></Project>)"}},
       "blazor"},
      {"AspNetCore package", "csharp",
       {{"App.csproj",
         R"(<Project Sdk="Microsoft.NET.Sdk"><PackageReference Include="Microsoft.AspNetCore.App" /></Project>)"}},
       "aspnetcore"},
      {"a folder named .csproj is not read", "csharp",
       {{"X.csproj/inner", R"(<Project Sdk="Microsoft.NET.Sdk.Web">)"}}, ""},
      // the rest
      {"gin", "go", {{"go.mod", "require github.com/gin-gonic/gin v1\n"}}, "gin"},
      {"templ", "go", {{"go.mod", "require github.com/a-h/templ v0\n"}}, "templ"},
      {"rails", "ruby", {{"config/routes.rb", ""}}, "rails"},
      {"sinatra", "ruby", {{"Gemfile", "gem 'sinatra'\n"}}, "sinatra"},
      {"laravel", "php", {{"artisan", ""}}, "laravel"},
      {"symfony", "php", {{"composer.json", R"({"require": {"symfony/console": "7"}})"}}, "symfony"},
      {"actix before axum", "rust", {{"Cargo.toml", "axum = \"0.7\"\nactix-web = \"4\"\n"}}, "actix"},
      {"play", "scala", {{"build.sbt", "enablePlugins(PlayScala)\naddSbtPlugin(\"com.typesafe.play\")\n"}}, "play"},
      {"flutter", "dart", {{"pubspec.yaml", "dependencies:\n  flutter:\n"}}, "flutter"},
      {"plain dart", "dart", {{"pubspec.yaml", "name: x\n"}}, ""},
      {"phoenix", "elixir", {{"mix.exs", "{:phoenix, \"~> 1.7\"}"}}, "phoenix"},
      {"other stacks have none", "docker", {{"Dockerfile", "FROM node vue vite"}}, ""},
  };
}

TEST(Framework, RuleLists) {
  for (const auto& c : frameworkCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // detectFramework takes the root and the folder name separately, so every file goes under
    // app/.
    for (const auto& [rel, content] : c.files) dir.write("app/" + rel, content);
    // The mkdirAll result is asserted so a failure to create app stops the case before detection
    // runs.
    ASSERT_TRUE(fs::mkdirAll(dir.file("app")).has_value());
    EXPECT_EQ(detectFramework(dir.path(), "app", c.stack), c.want);
  }
}

// A match needs the name as a whole token in any letter case. Version operators, extras, quotes,
// spaces, a semicolon or a leading = may surround it, but a following hyphen, underscore or dot,
// or leading letters, reject it.
TEST(Framework, DependencyPatternTokens) {
  struct {
    std::string text;
    bool match;
  } cases[] = {
      {"django", true},          {"Django>=4.2", true},    {"django[argon2]", true}, {"\"django\",", true},
      {"  django ; python_version", true},                 {"x=django", true},       {"django-environ", false},
      {"mydjango", false},       {"django_filters", false}, {"django.contrib", false},
  };
  RE2 re(pyDepRegex("django"));
  ASSERT_TRUE(re.ok()) << re.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RE2::PartialMatch(c.text, re), c.match);
  }
  // The name is escaped before it becomes a pattern, so the dot in a.b matches only a literal dot.
  RE2 dotted(pyDepRegex("a.b"));
  EXPECT_FALSE(RE2::PartialMatch("axb", dotted));  // metacharacters are escaped
}

// For requirements.txt each line is cut at # and ends with a newline, including the empty piece
// after the final one, so "a # x\nb\n" grows to "a \nb\n\n". In pyproject.toml a # inside quotes
// is also cut, and setup.py text is returned unchanged.
TEST(Framework, StripComments) {
  EXPECT_EQ(stripComments("a # x\nb\n", "requirements.txt"), "a \nb\n\n");
  EXPECT_EQ(stripComments("x = '#django'", "pyproject.toml"), "x = '\n");
  EXPECT_EQ(stripComments("a # x", "setup.py"), "a # x");
}

}  // namespace
}  // namespace brisko::detect
