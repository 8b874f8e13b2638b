// The Jenkins job import: the config.xml address, the inline script, the small
// declarative parser and the import record it writes.
#include "importers/jenkins_job.h"

#include <gtest/gtest.h>

#include "base/yaml.h"
#include "config/config.h"

namespace brisko::importers {

namespace {

TEST(JenkinsJobURL, AddressOfConfigXML) {
  struct Case {
    std::string base, job, want;
  };
  const Case cases[] = {
      {"https://ci.example.com", "build", "https://ci.example.com/job/build/config.xml"},
      {"https://ci.example.com//", "build", "https://ci.example.com/job/build/config.xml"},
      {"http://127.0.0.1:8080/jenkins/", "build", "http://127.0.0.1:8080/jenkins/job/build/config.xml"},
      {"https://ci.example.com", "folder/job/sub", "https://ci.example.com/job/folder/job/sub/config.xml"},
      {"https://ci.example.com", "my job?#%", "https://ci.example.com/job/my%20job%3F%23%25/config.xml"},
      {"https://admin:s3cret@ci.example.com", "build", "https://ci.example.com/job/build/config.xml"},
  };
  for (const Case& c : cases) {
    auto got = jenkinsConfigURL(c.base, c.job);
    ASSERT_TRUE(got.has_value()) << c.base << " " << c.job << ": " << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  for (std::string_view job : {"", "/build", "build/", "a//b", "a/../b", "..", ".", "a/./b"}) {
    auto got = jenkinsConfigURL("https://ci.example.com", job);
    ASSERT_FALSE(got.has_value()) << job;
    EXPECT_TRUE(got.error().message().starts_with("--job: empty, \".\" or \"..\" path segment in ")) << job;
  }
  for (std::string_view base : {"ci.example.com", "ftp://ci.example.com", "file:///etc", "https://ci.example.com/?a=b"}) {
    EXPECT_FALSE(jenkinsConfigURL(base, "build").has_value()) << base;
  }
}

TEST(JenkinsJobURL, CredentialsAreNotShown) {
  EXPECT_EQ(displayURL("https://admin:s3cret@ci.example.com/x"), "https://ci.example.com/x");
  EXPECT_EQ(displayURL("https://tok@en@ci.example.com"), "https://ci.example.com");
  EXPECT_EQ(displayURL("https://ci.example.com/a@b"), "https://ci.example.com/a@b");
  EXPECT_EQ(displayURL("not a url"), "not a url");

  EXPECT_TRUE(sendsCredentialsInClear("http://ci.example.com"));
  EXPECT_TRUE(sendsCredentialsInClear("http://10.0.0.5:8080"));
  for (std::string_view safe : {"https://ci.example.com", "http://127.0.0.1:8080", "http://localhost", "http://[::1]:80"}) {
    EXPECT_FALSE(sendsCredentialsInClear(safe)) << safe;
  }
}

TEST(JenkinsJobScript, InlineScriptAndEntities) {
  EXPECT_EQ(extractJenkinsfileScript("<flow-definition><definition><script>sh &apos;a &amp;&amp; b&apos;</script>"
                                     "<script>second</script></definition></flow-definition>"),
            "sh 'a && b'");
  EXPECT_EQ(extractJenkinsfileScript("<scm><url>git@x</url></scm>"), "");
  EXPECT_EQ(extractJenkinsfileScript("<script>line1\nline2</script>"), "line1\nline2");
  EXPECT_EQ(decodeXMLEntities("&lt;&gt;&quot;&apos;&amp;lt;&#38;&unknown;"), "<>\"'&lt;&#38;&unknown;");
}

constexpr std::string_view kDeclarative = R"(
/* a block
   comment with stage('hidden') { sh 'no' } */
pipeline {
  agent any
  environment {
    JAVA_OPTS = '-Xmx1g'
    MODE = "release"
    LEVEL = 3
    JAVA_OPTS = 'later wins'
  }
  stages {
    stage('Build') {
      steps {
        // sh 'commented out'
        sh 'mvn -B package'
        sh "echo \"quoted\" done"
      }
    }
    stage("Docs") { steps { echo 'no shell' } }
    stage('Tests') {
      parallel {
        stage('unit') { steps { sh 'mvn test' } }
        stage('it') { steps { sh 'mvn verify' } }
      }
    }
    stage('Multi') {
      steps {
        sh 'echo one
          echo two'
      }
    }
  }
  post {
    failure { sh 'notify fail' }
    success { sh(script: 'x') ; sh('notify ok') }
  }
}
)";

TEST(JenkinsJobParser, DeclarativePipeline) {
  jenkinsPipeline p = parseJenkinsfile(kDeclarative);
  EXPECT_EQ(p.Name, "jenkins-import");
  EXPECT_EQ(p.Stack, "java-maven");
  EXPECT_EQ(p.Env, (std::map<std::string, std::string>{{"JAVA_OPTS", "later wins"}, {"LEVEL", "3"}, {"MODE", "release"}}));
  ASSERT_EQ(p.Stages.size(), 4u);
  EXPECT_EQ(p.Stages[0].Name, "Build");
  EXPECT_EQ(p.Stages[0].Steps, (std::vector<std::string>{"mvn -B package", "echo \\"}));
  EXPECT_EQ(p.Stages[1].Name, "Docs");
  EXPECT_TRUE(p.Stages[1].Steps.empty());
  // A parallel block: one outer stage, its steps from the first nested steps block.
  EXPECT_EQ(p.Stages[2].Name, "Tests");
  EXPECT_EQ(p.Stages[2].Steps, std::vector<std::string>{"mvn test"});
  EXPECT_EQ(p.Stages[3].Steps, std::vector<std::string>{"echo one\n          echo two"});
  EXPECT_EQ(p.OnFailure, std::vector<std::string>{"notify fail"});
  EXPECT_EQ(p.OnSuccess, std::vector<std::string>{"notify ok"});
  EXPECT_TRUE(p.Warnings.empty());
}

TEST(JenkinsJobParser, StackDetectionAndScriptedPipelines) {
  auto stack = [](std::string_view cmd) {
    return detectJenkinsStack({jenkinsStage{"s", {std::string(cmd)}}});
  };
  EXPECT_EQ(stack("./mvnw verify"), "java-maven");
  EXPECT_EQ(stack("./gradlew build"), "java-gradle");
  EXPECT_EQ(stack("pnpm test"), "node");
  EXPECT_EQ(stack("python -m pytest"), "python");
  EXPECT_EQ(stack("make"), "unknown");
  EXPECT_EQ(stack("mvnx npmrc"), "unknown");  // whole words only

  jenkinsPipeline scripted = parseJenkinsfile("node { stage('x') { sh 'make' } }");
  EXPECT_TRUE(scripted.Stages.empty());
  EXPECT_EQ(scripted.Warnings, std::vector<std::string>{"no 'stages' block found — is this a scripted pipeline?"});
}

TEST(JenkinsJobRecord, RenderAndQuoting) {
  jenkinsPipeline p;
  p.Stack = "node";
  p.Env = {{"A", "plain"}, {"B", "two words"}};
  p.Stages = {{"Build", {"npm ci", "echo \"hi\" && exit 0"}}, {"Docs", {}}};
  p.OnFailure = {"notify"};
  EXPECT_EQ(renderBriskoYAML(p),
            "# Imported from Jenkinsfile by Brisko\n"
            "version: '1'\n"
            "name: jenkins-import\n"
            "stack: node\n"
            "workspace: clone\n"
            "env:\n"
            "  A: plain\n"
            "  B: \"two words\"\n"
            "stages:\n"
            "  - name: Build\n"
            "    run:\n"
            "      - \"npm ci\"\n"
            "      - \"echo \\\"hi\\\" && exit 0\"\n"
            "  - name: Docs\n"
            "    run: []\n"
            "hooks:\n"
            "  on_failure:\n"
            "    - notify\n");

  jenkinsPipeline empty;
  empty.Warnings = {"no 'stages' block found — is this a scripted pipeline?"};
  EXPECT_EQ(renderBriskoYAML(empty),
            "# Imported from Jenkinsfile by Brisko\n"
            "# WARNING: no 'stages' block found — is this a scripted pipeline?\n"
            "version: '1'\n"
            "name: jenkins-import\n"
            "stack: unknown\n"
            "workspace: clone\n"
            "stages:\n"
            "  # no stages detected — review the source Jenkinsfile\n");

  EXPECT_EQ(yamlQuote(""), "''");
  EXPECT_EQ(yamlQuote("mvn:clean+install/x@y=1"), "mvn:clean+install/x@y=1");
  // Values a reader would take as something else, or lose a line feed of, are quoted.
  for (std::string_view v : {"true", "123", "null", "@x", "a\nb", "tab\tx", "back\\slash", "it's"}) {
    EXPECT_EQ(yamlQuote(v).front(), '"') << v;
    auto node = yaml::parse("k: " + yamlQuote(v));
    ASSERT_TRUE(node.has_value()) << v;
    EXPECT_EQ(node->get("k")->value, v);
  }
}

// The record loads as a pipeline file whose stages carry their names, and multi-line
// steps read back exactly.
TEST(JenkinsJobRecord, LoadsBack) {
  jenkinsPipeline p = parseJenkinsfile(kDeclarative);
  std::string text = renderBriskoYAML(p);
  auto loaded = config::ParseFileText(text);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message() << "\n" << text;
  ASSERT_EQ(loaded->Stages.size(), 4u);
  EXPECT_EQ(loaded->Stages[3].Name, "Multi");
  auto node = yaml::parse(text);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(node->get("stages")->items[3].get("run")->items[0].value, "echo one\n          echo two");
}

TEST(JenkinsJobRecord, TruncatedBodies) {
  EXPECT_EQ(truncateStr(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(truncateStr(std::string(201, 'a')), std::string(200, 'a') + "…");
  EXPECT_EQ(truncateStr(std::string(199, 'a') + "é"), std::string(199, 'a') + "…");
}

}  // namespace
}  // namespace brisko::importers
