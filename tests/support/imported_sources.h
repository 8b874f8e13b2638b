// CI files of every source system written from a job's steps, for the end-to-end tests of
// imported pipelines: one job whose steps each become a check of their own (GitLab runs a
// job as one shell, so there each step is a job of its own), with the job's variables.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/kit.h"

namespace brisko::testkit {

using Lines = std::vector<std::string>;                          // one step's script
using Vars = std::vector<std::pair<std::string, std::string>>;  // a job's variables

inline std::string yamlVars(const char* key, const Vars& vars, int indent) {
  if (vars.empty()) return "";
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::string out = pad + key + ":\n";
  for (const auto& [name, value] : vars) out += pad + "  " + name + ": " + value + "\n";
  return out;
}

struct ImportedSource {
  std::string name;
  std::string file;
  std::string (*write)(const std::vector<Lines>& steps, const Vars& vars);
  bool jobVariables = true;  // the file can give a job variables
  // The converted pipeline carries them; else the user sets them, as migrate's report says.
  bool carriesVariables = true;
};

inline void PrintTo(const ImportedSource& s, std::ostream* os) { *os << s.name; }

inline const std::vector<ImportedSource>& importedSources() {
  static const std::vector<ImportedSource> kSources = {
      {"github", ".github/workflows/ci.yml",
       [](const std::vector<Lines>& steps, const Vars& vars) {
         std::string s = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n" + yamlVars("env", vars, 4) +
                         "    steps:\n";
         for (const Lines& st : steps) s += "      - run: " + yamlBlock(st, 10);
         return s;
       }},
      {"gitlab", ".gitlab-ci.yml",
       [](const std::vector<Lines>& steps, const Vars& vars) {
         std::string s;
         for (std::size_t i = 0; i < steps.size(); ++i) {
           s += "job" + std::to_string(i + 1) + ":\n" + yamlVars("variables", vars, 2) + "  script:\n    - " +
                yamlBlock(steps[i], 6);
         }
         return s;
       }},
      {"circleci", ".circleci/config.yml",
       [](const std::vector<Lines>& steps, const Vars& vars) {
         std::string s = "version: 2.1\njobs:\n  build:\n    docker: [{image: cimg/base:stable}]\n" +
                         yamlVars("environment", vars, 4) + "    steps:\n";
         for (const Lines& st : steps) s += "      - run: " + yamlBlock(st, 10);
         return s + "workflows:\n  main:\n    jobs: [build]\n";
       }},
      {"bitbucket", "bitbucket-pipelines.yml",
       [](const std::vector<Lines>& steps, const Vars&) {
         std::string s = "pipelines:\n  default:\n";
         for (const Lines& st : steps) s += "    - step:\n        script:\n          - " + yamlBlock(st, 12);
         return s;
       },
       false},
      {"azure", "azure-pipelines.yml",
       [](const std::vector<Lines>& steps, const Vars& vars) {
         std::string s = yamlVars("variables", vars, 0) + "steps:\n";
         for (const Lines& st : steps) s += "  - script: " + yamlBlock(st, 6);
         return s;
       },
       true,
       false},
      {"jenkins", "Jenkinsfile",
       [](const std::vector<Lines>& steps, const Vars& vars) {
         std::string s = "pipeline {\n  agent any\n";
         if (!vars.empty()) {
           s += "  environment {\n";
           for (const auto& [name, value] : vars) s += "    " + name + " = '" + value + "'\n";
           s += "  }\n";
         }
         s += "  stages {\n    stage('Build') {\n      steps {\n";
         for (const Lines& st : steps) s += "        sh '''\n" + prefixLines(st, "          ") + "        '''\n";
         return s + "      }\n    }\n  }\n}\n";
       }},
  };
  return kSources;
}

// The sources above, and CodeBuild (0.1: each command a check of its own).
inline const std::vector<ImportedSource>& importedSourcesWithCodeBuild() {
  static const std::vector<ImportedSource> all = [] {
    std::vector<ImportedSource> out = importedSources();
    out.push_back({"codebuild", "buildspec.yml", [](const std::vector<Lines>& steps, const Vars&) {
                     std::string s = "version: 0.1\nphases:\n  build:\n    commands:\n";
                     for (const Lines& st : steps) s += "      - " + yamlBlock(st, 8);
                     return s;
                   }});
    return out;
  }();
  return all;
}

}  // namespace brisko::testkit
