// Text converters read raw files; pipeline text is YAML and holds only UTF-8.
#include <gtest/gtest.h>

#include "migrate/ant.h"
#include "migrate/jenkins.h"
#include "roundtrip.h"

namespace brisko::migrate {
namespace {

using testing::RoundTrips;

bool hasWarning(const std::vector<std::string>& warnings, std::string_view text) {
  for (const auto& w : warnings) {
    if (w.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(Encoding, InvalidUTF8IsReplacedBeforeConverting) {
  std::string jenkins =
      "pipeline {\n  agent any\n  stages {\n    stage('Build') {\n      steps {\n"
      "        sh 'echo caf\xe9 \xff\xfe'\n      }\n    }\n  }\n}\n";
  auto j = ConvertJenkinsfilePlanned(jenkins);
  EXPECT_TRUE(RoundTrips(j));
  EXPECT_NE(j.result.BriskoYAML.find("echo caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd"), std::string::npos)
      << j.result.BriskoYAML;
  EXPECT_TRUE(hasWarning(j.result.Warnings, "not valid UTF-8"));

  std::string ant = "<project default=\"b\xe9\"><target name=\"b\xe9\"/></project>";
  auto a = ConvertAntPlanned(ant, "build.xml");
  EXPECT_TRUE(RoundTrips(a));
  EXPECT_TRUE(hasWarning(a.result.Warnings, "not valid UTF-8"));

  // Valid text (U+FFFD itself included) is left alone and gets no warning.
  auto ok = ConvertJenkinsfilePlanned("pipeline { stages { stage('x') { steps { sh 'echo \xef\xbf\xbd é' } } } }");
  EXPECT_FALSE(hasWarning(ok.result.Warnings, "not valid UTF-8"));
  EXPECT_TRUE(RoundTrips(ok));
}

}  // namespace
}  // namespace brisko::migrate
