// Pipelines converted from every CI source run under `brisko run` with sh as dash, a
// private home, a real global git config and recording fakes on PATH: a step that
// publishes, deploys, sends a request or connects to another host never reaches its
// program, however its options are placed, while the reading forms beside it run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/imported_pipeline.h"
#include "support/imported_sources.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

// The reading forms' calls of each fake, as argument lists; a fake not named is never called.
using Calls = std::map<std::string, std::vector<Lines>>;

// init also adds checks for the targets it finds: test is one. A target is judged by what
// its recipe runs.
const char* const kMakefile =
    "build:\n\ttouch built.txt\n"
    "test:\n\ttrue\n"
    "deploy:\n\tkubectl apply -f k8s/\n\ttouch deployed.txt\n"
    "release-docker:\n\tdocker push app:1\n\ttouch released.txt\n";

class OutsideSystems : public ImportedPipelineTest, public ::testing::WithParamInterface<ImportedSource> {
 protected:
  void SetUp() override {
    if (!shAsDash()) GTEST_SKIP() << "dash is not installed";
  }

  // Converts the steps from this source and runs them: the run passes, leaves `ran` and
  // none of `never`, and each of `fakes` was called by the reading forms alone. Returns
  // what the conversion printed.
  std::string expectRun(TempRepo& repo, const std::vector<Lines>& steps, const Vars& vars,
                        const std::vector<std::string>& fakes, const Calls& reads,
                        const std::vector<std::string>& ran, const std::vector<std::string>& never) {
    for (const std::string& f : fakes) bin.add(f, {.readStdin = false});
    const ImportedSource& src = GetParam();
    std::string out = convert(repo, src.file, src.write(steps, vars));
    RunResult run = runPipeline(repo, src.carriesVariables ? Vars{} : vars);
    const std::string yml = repo.read("brisko.yml");
    EXPECT_EQ(run.exitCode, 0) << yml << run.out;
    EXPECT_FALSE(contains(stripAnsi(run.out), "Pipeline failed")) << yml << run.out;
    expectMarkers(repo, run, ran, never);
    for (const std::string& f : fakes) {
      std::vector<Lines> called;
      for (const FakeCall& c : bin.calls(f)) called.push_back(c.args);
      auto it = reads.find(f);
      EXPECT_EQ(called, it == reads.end() ? std::vector<Lines>{} : it->second) << f << "\n" << yml << run.out;
    }
    return out;
  }
};

// Each form of a command that reaches an outside system never runs, in a step of its
// own; the reading forms in the last step run and decide it.
TEST_P(OutsideSystems, NoFormReachesItsProgram) {
  const std::vector<Lines> guarded = {
      // Global options, with their values, before the sub-command.
      {"gh -R o/r release create v1"},
      {"gh --repo o/r pr merge 1 --squash"},
      {"npm --prefix pkg publish"},
      {"npm -w pkg publish --access public"},
      {"pnpm --filter app publish"},
      {"pnpm -F app publish --no-git-checks"},
      {"yarn --cwd pkg npm publish"},
      {"docker --context ci push app:1"},
      {"kubectl -n prod apply -f k8s/"},
      {"helm --namespace prod upgrade --install app ./chart"},
      {"aws --profile ci s3 cp dist s3://bucket/ --recursive"},
      {"terraform -chdir=infra apply -auto-approve"},
      {"cargo --manifest-path x/Cargo.toml publish"},
      {"git -C . push origin HEAD:refs/heads/pushed"},
      // The hosting service's API, written to.
      {"gh api -X POST repos/o/r/dispatches -f event_type=deploy"},
      {"gh api repos/o/r/issues -f title=x"},
      // Requests that write, and remote hosts.
      {"curl -X POST https://hooks.example.invalid/deploy-hook"},
      {"curl -fsS -d @payload.json https://hooks.example.invalid/x"},
      {"curl -F file=@dist.zip https://uploads.example.invalid/"},
      {"curl -T dist.zip https://uploads.example.invalid/"},
      {"wget --post-data a=b https://hooks.example.invalid/x"},
      {"ssh deploy@host.example.invalid 'cd /srv && ./restart'"},
      {"scp dist.zip deploy@host.example.invalid:/tmp"},
      {"rsync -a dist/ deploy@host.example.invalid:/srv"},
      {"sftp -b batch.txt deploy@host.example.invalid"},
      // Hosted apps, uploaders, release tools.
      {"heroku container:push web -a app"},
      {"heroku container:release web -a app"},
      {"codecov -t token -f coverage.xml"},
      {"coveralls"},
      {"danger ci"},
      {"sonar-scanner -Dsonar.projectKey=app"},
      {"semantic-release"},
      {"changeset publish"},
      {"lerna publish from-package --yes"},
      {"goreleaser release --clean"},
      // Targets and package scripts whose name says they ship.
      {"make deploy"},
      {"make -C . release-docker"},
      {"npm run deploy"},
      {"yarn deploy:prod"},
      {"yarn run publish"},
      {"pnpm run upload"},
  };
  std::vector<Lines> steps = guarded;
  steps.push_back({"kubectl get pods", "curl -fsSL https://example.invalid/x -o x.txt",
                   "curl -X POST http://localhost:9/reset", "gh api repos/o/r", "ssh -V", "rsync -a a/ b/",
                   "goreleaser release --snapshot --clean", "make build", "npm run build", "yarn build",
                   "touch read.txt"});
  const std::vector<std::string> fakes = {
      "gh", "npm", "pnpm", "yarn", "docker", "kubectl", "helm", "aws", "terraform", "cargo", "curl", "wget", "ssh",
      "scp", "rsync", "sftp", "heroku", "codecov", "coveralls", "danger", "sonar-scanner", "semantic-release",
      "changeset", "lerna", "goreleaser"};
  const Calls reads = {
      {"kubectl", {{"get", "pods"}}},
      {"curl", {{"-fsSL", "https://example.invalid/x", "-o", "x.txt"}, {"-X", "POST", "http://localhost:9/reset"}}},
      {"gh", {{"api", "repos/o/r"}}},
      {"ssh", {{"-V"}}},
      {"rsync", {{"-a", "a/", "b/"}}},
      {"goreleaser", {{"release", "--snapshot", "--clean"}}},
      {"npm", {{"run", "build"}}},
      {"yarn", {{"build"}}},
  };
  TempDir remote{"brisko-remote-"};
  TempRepo repo;
  repo.write("Makefile", kMakefile);
  repo.git("init", "-q", "--bare", remote.path());
  repo.git("remote", "add", "origin", remote.path());
  std::string out = expectRun(repo, steps, {}, fakes, reads, {"built.txt", "read.txt"},
                              {"deployed.txt", "released.txt"});
  EXPECT_TRUE(contains(out, "runs \"make deploy\", which changes a Kubernetes cluster")) << out;
  EXPECT_TRUE(contains(out, "runs \"npm run deploy\", which may reach an outside system (its target's name suggests it)"))
      << out;
  EXPECT_TRUE(contains(out, "runs \"ssh deploy@host.example.invalid 'cd /srv && ./restart'\", which connects to a "
                            "remote host"))
      << out;
  EXPECT_TRUE(contains(out, "runs \"curl -X POST https://hooks.example.invalid/deploy-hook\", which sends a request"))
      << out;
  EXPECT_EQ(repo.git("--git-dir", remote.path(), "for-each-ref"), "");
}

// A tool fetched and run by a package runner is judged as the tool itself.
TEST_P(OutsideSystems, NoFormReachesItsProgramThroughFetchingRunners) {
  const std::vector<Lines> steps = {
      {"npx vercel deploy --prod"},
      {"npx --yes netlify-cli deploy --prod"},
      {"yarn dlx netlify deploy --prod"},
      {"pnpm dlx wrangler deploy"},
      {"bunx surge ./dist app.surge.sh"},
      {"npm exec -- semantic-release"},
      {"npx semantic-release"},
      {"npx lerna publish from-package --yes"},
      {"npx firebase-tools deploy --only hosting"},
      {"npx aws-cdk deploy --all"},
      {"npx eslint .", "touch read.txt"},
  };
  TempRepo repo;
  expectRun(repo, steps, {}, {"npx", "npm", "pnpm", "yarn", "bunx"}, {{"npx", {{"eslint", "."}}}}, {"read.txt"}, {});
}

// A program named by a variable is judged as the value the job or the default gives it.
TEST_P(OutsideSystems, NoFormReachesItsProgramThroughVariables) {
  std::vector<Lines> steps = {
      {"${KUBECTL:-kubectl} apply -f k8s/"},
      {"${GH:-gh} release create v1"},
  };
  Vars vars;
  Calls reads = {{"kubectl", {{"get", "pods"}}}};
  if (GetParam().jobVariables) {
    vars = {{"KUBECTL2", "kubectl"}};
    steps.push_back({"$KUBECTL2 apply -f k8s/"});
    reads["kubectl"].push_back({"get", "nodes"});
  }
  steps.push_back({"${KUBECTL:-kubectl} get pods", GetParam().jobVariables ? "$KUBECTL2 get nodes" : "true",
                   "touch read.txt"});
  TempRepo repo;
  expectRun(repo, steps, vars, {"kubectl", "gh"}, reads, {"read.txt"}, {});
}

// The build tools that publish, aws judged by its verb, the other cluster, registry,
// GitOps, infrastructure and storage tools, Docker on another host, git's other pushes and
// curl reading its options from a file: none reaches its program, while the reading forms
// beside them run.
TEST_P(OutsideSystems, NoFormOfTheToolsTableContinuedReachesItsProgram) {
  TempDir remote{"brisko-remote-"};
  const std::vector<Lines> guarded = {
      {"mvn -B clean deploy -DskipTests"},
      {"./mvnw deploy"},
      {"gradle publish"},
      {"./gradlew :lib:publish"},
      {"sbt +publishSigned"},
      {"dotnet nuget push x.nupkg -k key -s https://api.nuget.org/v3/index.json"},
      {"nuget push x.nupkg"},
      {"aws ssm put-parameter --name x --value y"},
      {"aws ec2 terminate-instances --instance-ids i-1"},
      {"aws sns publish --topic-arn a --message m"},
      {"aws dynamodb put-item --table-name t --item x"},
      {"aws route53 change-resource-record-sets --hosted-zone-id z"},
      {"aws iam create-access-key"},
      {"aws ecr batch-delete-image --repository-name r"},
      {"gcloud alpha run deploy svc"},
      {"gcloud beta functions deploy f"},
      {"oc apply -f k8s/"},
      {"k3s kubectl apply -f k8s/"},
      {"microk8s kubectl apply -f k8s/"},
      {"minikube kubectl -- apply -f k8s/"},
      {"helm3 upgrade --install app ./chart"},
      {"docker-compose push"},
      {"DOCKER_HOST=ssh://deploy@host.example.invalid docker compose up -d"},
      {"docker -H ssh://deploy@host.example.invalid ps"},
      {"skopeo copy docker-archive:x.tar docker://registry.example.invalid/x"},
      {"crane push x.tar registry.example.invalid/x"},
      {"buildah push x docker://registry.example.invalid/x"},
      {"oras push registry.example.invalid/x:1 file.txt"},
      {"argocd app sync app"},
      {"flux reconcile kustomization app"},
      {"helmfile apply"},
      {"skaffold run"},
      {"ansible-playbook -i inventory site.yml"},
      {"doctl apps create-deployment abc"},
      {"eksctl create cluster -f cluster.yml"},
      {"terragrunt apply"},
      {"rclone copy dist remote:bucket"},
      {"azcopy copy ./dist https://acct.blob.core.windows.net/c --recursive"},
      {"jf rt upload dist/ repo/"},
      {"git subtree push --prefix docs " + remote.path() + " gh-pages"},
      {"git send-pack " + remote.path() + " main"},
      {"git lfs push " + remote.path() + " main"},
      {"curl -K deploy.conf"},
  };
  std::vector<Lines> steps = guarded;
  steps.push_back({"aws s3 ls", "oc get pods", "mvn -B test", "docker ps", "touch read.txt"});
  const std::vector<std::string> fakes = {"mvn",     "gradle", "sbt",      "dotnet",   "nuget",     "aws",
                                          "gcloud",  "oc",     "k3s",      "microk8s", "minikube",  "helm3",
                                          "docker-compose", "docker", "skopeo", "crane", "buildah", "oras",
                                          "argocd",  "flux",   "helmfile", "skaffold", "ansible-playbook",
                                          "doctl",   "eksctl", "terragrunt", "rclone", "azcopy",    "jf", "curl"};
  const Calls reads = {
      {"aws", {{"s3", "ls"}}}, {"oc", {{"get", "pods"}}}, {"mvn", {{"-B", "test"}}}, {"docker", {{"ps"}}}};
  TempRepo repo;
  // The wrappers a repository carries run the fakes, so a run of them is recorded.
  repo.write("mvnw", "#!/bin/sh\nexec mvn \"$@\"\n", 0755);
  repo.write("gradlew", "#!/bin/sh\nexec gradle \"$@\"\n", 0755);
  repo.write("docs/index.md", "docs\n");
  repo.git("init", "-q", "--bare", remote.path());
  std::string out = expectRun(repo, steps, {}, fakes, reads, {"read.txt"}, {});
  EXPECT_TRUE(contains(out, "runs \"aws iam create-access-key\", which changes cloud resources")) << out;
  EXPECT_TRUE(contains(out, "runs \"docker -H ssh://deploy@host.example.invalid ps\", which works on a remote Docker "
                            "host"))
      << out;
  EXPECT_EQ(repo.git("--git-dir", remote.path(), "for-each-ref"), "");
}

// A make target, a package script and a repository script are judged by what they run:
// a release whose recipe only builds runs; a target that applies to a cluster, one that
// uploads a package, the review and coverage scripts and an upload script are held.
TEST_P(OutsideSystems, TargetsAndScriptsAreJudgedByWhatTheyRun) {
  TempRepo repo;
  repo.write("Makefile",
             "test:\n\ttrue\n"
             "VERSION ?= 1.0\n"
             "build:\n\tmkdir -p dist\n\ttouch dist/app-$(VERSION)\n"
             "release: build\n\ttouch released.txt\n"
             "ship:\n\tkubectl apply -f k8s/\n"
             "publish: build\n\ttwine upload dist/*\n");
  repo.write("package.json",
             "{\"scripts\": {\"danger\": \"danger ci\", \"coverage:upload\": \"codecov -f coverage/lcov.info\"}}\n");
  repo.write("scripts/upload.sh", "#!/bin/sh\nset -e\ntwine upload dist/*\n", 0755);
  const std::vector<Lines> steps = {
      {"make release"}, {"make ship"}, {"make publish"}, {"yarn danger"}, {"yarn coverage:upload"},
      {"./scripts/upload.sh"},
  };
  // init adds a check of its own for the package's install.
  const Calls reads = GetParam().name == "jenkins" ? Calls{{"npm", {{"install"}}}} : Calls{};
  std::string out = expectRun(repo, steps, {}, {"kubectl", "twine", "danger", "codecov", "yarn", "npm"}, reads,
                              {"released.txt", "dist/app-1.0"}, {});
  EXPECT_TRUE(contains(out, "runs \"make ship\", which changes a Kubernetes cluster")) << out;
  EXPECT_TRUE(contains(out, "runs \"make publish\", which publishes a package")) << out;
  EXPECT_TRUE(contains(out, "runs \"yarn danger\", which reviews a pull request")) << out;
  EXPECT_TRUE(contains(out, "runs \"yarn coverage:upload\", which uploads results")) << out;
  EXPECT_TRUE(contains(out, "runs \"./scripts/upload.sh\", which publishes a package")) << out;
}

INSTANTIATE_TEST_SUITE_P(Sources, OutsideSystems, ::testing::ValuesIn(importedSources()),
                         [](const auto& info) { return paramName(info.param.name); });

}  // namespace
}  // namespace brisko::testkit
