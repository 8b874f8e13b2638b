// Commands that publish, deploy, log in or change a remote system, and the reading
// commands beside them that stay.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "migrate/outside_systems.h"

namespace brisko::migrate::testing {
namespace {

// Reduces a script to the command text of each finding, in the order outsideSystemCommands returns
// them. The why of each finding is dropped, so whole-script tests can compare plain string
// vectors.
std::vector<std::string> named(std::string_view script) {
  std::vector<std::string> out;
  for (const OutsideCommand& c : outsideSystemCommands(script)) out.push_back(c.command);
  return out;
}

TEST(OutsideSystems, CommandsThatActElsewhere) {
  // Each line here must give exactly one finding. A wrapper such as timeout, env -S, sh -c, eval,
  // find -exec or xargs counts together with its inner command as one finding. A variable holding
  // the program name, as in $R push, is followed. A piped line like echo | docker login counts
  // once, since echo is not flagged on its own.
  const char* const yes[] = {
      "kubectl apply -f k8s/",
      "kubectl -n prod apply -f k8s/",
      "kubectl --context kind-ci create namespace x",
      "kubectl delete pod x",
      "kubectl replace -f x.yaml",
      "kubectl patch deploy x -p '{}'",
      "kubectl rollout restart deploy/x",
      "kubectl scale --replicas=3 deploy/x",
      "helm install x ./chart",
      "helm upgrade --install x ./chart",
      "helm -n prod uninstall x",
      "docker push ghcr.io/o/x:1",
      "docker push $IMAGE",
      "docker login -u u --password-stdin ghcr.io",
      "echo \"$TOKEN\" | docker login ghcr.io -u u --password-stdin",
      "docker buildx build --platform linux/amd64 --push -t x .",
      "docker buildx build --push=true -t x .",
      "docker image push x",
      "podman push x",
      "npm publish",
      "npm publish --access public",
      "pnpm publish --no-git-checks",
      "yarn publish",
      "yarn npm publish",
      "twine upload dist/*",
      "python -m twine upload dist/*",
      "gem push x.gem",
      "cargo publish --token $T",
      "gh release create v1 dist/*",
      "gh pr create --fill",
      "gh issue create -t x -b y",
      "git push origin main",
      "git push --tags",
      "git -C sub push",
      "aws s3 cp build/ s3://bucket/ --recursive",
      "aws s3 sync ./site s3://bucket",
      "aws --region eu-west-1 s3 rm s3://bucket/x",
      "aws ecr get-login-password --region us-east-1",
      "aws cloudformation deploy --template-file x.yml --stack-name s",
      "aws lambda update-function-code --function-name f --zip-file fileb://x.zip",
      "gcloud app deploy",
      "gcloud run deploy svc --image x",
      "gcloud --project p functions deploy f",
      "gsutil cp x gs://bucket/",
      "az webapp deploy --name x --src-path x.zip",
      "az login --service-principal",
      "terraform apply -auto-approve",
      "terraform -chdir=infra destroy",
      "tofu apply",
      "pulumi up --yes",
      "pulumi --cwd infra up",
      "vercel deploy --prod",
      "vercel --prod",
      "vercel",
      "netlify deploy --prod",
      "fly deploy",
      "flyctl deploy --remote-only",
      "wrangler deploy",
      "wrangler pages deploy dist",
      "firebase deploy --only hosting",
      // Read through the same wrappers as the machine-wide table.
      "timeout 60 kubectl apply -f k8s/",
      "env -S 'docker push x'",
      "sh -c 'npm publish'",
      "eval git push",
      "R=docker; $R push x",
      "find . -name '*.whl' -exec twine upload {} +",
      "xargs -n1 docker push < images.txt",
  };
  // These must all give no finding: reading subcommands of the same programs, and dry-run forms of
  // writing ones (npm publish --dry-run, kubectl apply --dry-run=client, git push --dry-run). The
  // same goes for a buildx build that loads rather than pushes, and copies from a bucket to local
  // disk. Text that only mentions a command does not count either: an echo argument, a shell
  // comment, or a line already marked machine-wide.
  const char* const no[] = {
      "kubectl get pods",
      "kubectl -n prod get pods",
      "kubectl describe deploy x",
      "kubectl rollout status deploy/x",
      "kubectl diff -f k8s/",
      "helm lint ./chart",
      "helm template x ./chart",
      "docker build -t x .",
      "docker buildx build -t x --load .",
      "docker run --rm x make test",
      "docker pull x",
      "npm pack",
      "npm publish --dry-run",
      "kubectl apply --dry-run=client -f k8s/",
      "twine check dist/*",
      "gem build x.gemspec",
      "cargo build",
      "cargo publish --dry-run",
      "gh release view v1",
      "gh pr list",
      "git push --dry-run",
      "git fetch origin",
      "aws s3 cp s3://bucket/x .",
      "aws s3 ls s3://bucket",
      "aws sts get-caller-identity",
      "gcloud config list",
      "gsutil cp gs://bucket/x .",
      "terraform plan",
      "terraform init",
      "terraform validate",
      "pulumi preview",
      "vercel build",
      "vercel pull --yes",
      "netlify build",
      "echo docker push x",
      "# git push",
      ": # brisko: machine-wide: sudo docker push x",
  };
  // Size 1 is required rather than just non-empty, so a line reported twice, once for a wrapper
  // and once for its inner command, fails. Streaming the line names the failing case.
  for (const char* line : yes) EXPECT_EQ(outsideSystemCommands(line).size(), 1u) << line;
  for (const char* line : no) EXPECT_TRUE(outsideSystemCommands(line).empty()) << line;
}

// A script's commands are named as written, in order, a command inside another by the
// outer one; each carries why.
TEST(OutsideSystems, ScriptsNameEachCommand) {
  // make and kubectl get pods are not named. The if/then wrapper is not part of the name. The
  // backslash-newline and the indentation after it join into one space, so the command reads git
  // push origin main.
  EXPECT_EQ(named("make\nkubectl apply -f k8s/\nkubectl get pods\nif [ -n \"$X\" ]; then git push \\\n  origin main; fi\n"),
            (std::vector<std::string>{"kubectl apply -f k8s/", "git push origin main"}));
  // A command run through bash -c is named by the whole outer line, quotes included, not by the
  // inner docker push.
  EXPECT_EQ(named("bash -c 'docker push x'"), std::vector<std::string>{"bash -c 'docker push x'"});
  // A command substitution and the command after && are two findings, in source order. The
  // substitution is named by its inner text, without the v= assignment or the $( ).
  EXPECT_EQ(named("v=$(aws ecr get-login-password) && docker login -p \"$v\" r"),
            (std::vector<std::string>{"aws ecr get-login-password", "docker login -p \"$v\" r"}));
  // A heredoc fed to sh is reported once, by its opening line. The npm publish in its body is not
  // named separately.
  EXPECT_EQ(named("sh <<EOF\nnpm publish\nEOF\n"), std::vector<std::string>{"sh <<EOF"});
  std::vector<OutsideCommand> found = outsideSystemCommands("helm upgrade x ./chart");
  ASSERT_EQ(found.size(), 1u);
  // why is the phrase shared by the program's row. The guard text quotes the command and then
  // appends that phrase.
  EXPECT_EQ(found[0].why, "changes a Kubernetes cluster");
  EXPECT_EQ(outsideSystemGuard(found[0]), "\"helm upgrade x ./chart\" changes a Kubernetes cluster");
  // The warning puts the step label before the same command and why, and names the marker line
  // that guarded checks carry, so a user can find them in the written pipeline.
  EXPECT_EQ(outsideSystemWarning("Step 'deploy-2'", found[0]),
            "Step 'deploy-2' runs \"helm upgrade x ./chart\", which changes a Kubernetes cluster — written commented "
            "out (marked \"# brisko: guarded:\"); uncomment to run it");
}

// Every row names a program, what it does, and operations unless it is the bare form.
TEST(OutsideSystems, EveryRowIsComplete) {
  // A set is used so that rows sharing one program count once toward the minimum below.
  std::set<std::string_view> programs;
  for (const OutsideSystemRow& row : outsideSystemRows()) {
    SCOPED_TRACE(row.program);
    EXPECT_FALSE(row.program.empty());
    EXPECT_FALSE(row.why.empty());
    // Operations are empty exactly when the row matches the bare program; every other match kind
    // must list at least one.
    EXPECT_EQ(row.operations.empty(), row.match == OutsideMatch::Bare);
    // Flags are non-empty exactly for WithFlag rows and empty for every other match kind.
    EXPECT_EQ(row.flags.empty(), row.match != OutsideMatch::WithFlag);
    programs.insert(row.program);
  }
  EXPECT_GT(programs.size(), 20u);
}

}  // namespace
}  // namespace brisko::migrate::testing
