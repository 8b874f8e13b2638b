// Jenkinsfiles whose steps read a top-level `def` of a literal value, converted by init and
// by migrate and run by `brisko run` with sh as dash, a private home, a real global git
// config and a recording fake: the value reaches the step in Groovy's ${NAME} and $NAME
// forms, in double- and single-quoted and triple-quoted steps; a credential stays a
// secret the user sets, never a value in brisko.yml.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/imported_pipeline.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

struct DefCase {
  std::string label;
  std::string content;
  std::vector<std::string> route;  // the conversion command
};

const char* const kDefs =
    "def MAVEN_PARAMS = '-U -B -Dnoassembly'\n"
    "def JDK_NAME = \"jdk_17\"\n"
    "def AGENT_LABEL = env.AGENT_LABEL ?: 'ubuntu'\n";

const char* const kSteps =
    "        sh \"mvn ${MAVEN_PARAMS} -Djdk=$JDK_NAME install\"\n"
    "        sh 'mvn $MAVEN_PARAMS verify'\n"
    "        sh \"\"\"\n          mvn ${MAVEN_PARAMS} -Dtoken=$TOKEN deploy-local\n        \"\"\"\n";

const std::vector<DefCase>& defCases() {
  const std::string declarative = std::string(kDefs) +
                                  "pipeline {\n  agent { label AGENT_LABEL }\n  environment {\n"
                                  "    TOKEN = credentials('deploy-token')\n  }\n  stages {\n    stage('Build') {\n"
                                  "      steps {\n" +
                                  kSteps + "      }\n    }\n  }\n}\n";
  const std::string scripted =
      std::string(kDefs) + "node {\n  stage('Build') {\n    withCredentials([string(credentialsId: 'deploy-token', "
                           "variable: 'TOKEN')]) {\n" +
      kSteps + "    }\n  }\n}\n";
  static const std::vector<DefCase> cases = {
      {"declarative through init", declarative, {"init"}},
      {"declarative through migrate", declarative, {"migrate", "Jenkinsfile"}},
      {"scripted through init", scripted, {"init"}},
  };
  return cases;
}

void PrintTo(const DefCase& c, std::ostream* os) { *os << c.label; }

class ImportedJenkinsDefs : public DashPipelineTest, public ::testing::WithParamInterface<DefCase> {};

TEST_P(ImportedJenkinsDefs, ADefsValueReachesItsSteps) {
  const DefCase& c = GetParam();
  bin.add("mvn", {.readStdin = false});
  TempRepo repo;
  const std::string report = convert(repo, "Jenkinsfile", c.content, c.route);
  const std::string yml = repo.read("brisko.yml");
  EXPECT_TRUE(contains(report, "brisko secret set TOKEN <value>")) << report;
  EXPECT_FALSE(contains(report, "MAVEN_PARAMS=<value>")) << report;
  EXPECT_FALSE(contains(yml, "deploy-token")) << yml;

  RunResult run = runPipeline(repo, {{"TOKEN", "from-the-user"}});
  EXPECT_EQ(run.exitCode, 0) << yml << stripAnsi(run.out);
  std::vector<FakeCall> calls = bin.calls("mvn");
  ASSERT_EQ(calls.size(), 3u) << yml << stripAnsi(run.out);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-U", "-B", "-Dnoassembly", "-Djdk=jdk_17", "install"}));
  EXPECT_EQ(calls[1].args, (std::vector<std::string>{"-U", "-B", "-Dnoassembly", "verify"}));
  EXPECT_EQ(calls[2].args,
            (std::vector<std::string>{"-U", "-B", "-Dnoassembly", "-Dtoken=from-the-user", "deploy-local"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ImportedJenkinsDefs, ::testing::ValuesIn(defCases()),
                         [](const auto& info) { return paramName(info.param.label); });

}  // namespace
}  // namespace brisko::testkit
