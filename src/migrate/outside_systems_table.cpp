#include "migrate/outside_systems.h"

namespace brisko::migrate {

namespace {

constexpr std::string_view kCluster = "changes a Kubernetes cluster";
constexpr std::string_view kRegistryPush = "pushes an image to a registry";
constexpr std::string_view kLogIn = "logs in to a remote service";
constexpr std::string_view kPublish = "publishes a package";
constexpr std::string_view kRelease = "changes the repository's hosting service";
constexpr std::string_view kGitPush = "pushes to a remote repository";
constexpr std::string_view kCloud = "changes cloud resources";
constexpr std::string_view kUpload = "uploads to cloud storage";
constexpr std::string_view kInfrastructure = "changes infrastructure";
constexpr std::string_view kDeploy = "deploys";

// Options before the sub-command that take a value of their own.
constexpr std::string_view kKubectlValued[] = {"-n", "--namespace", "--context", "--kubeconfig", "--cluster",
                                               "--user", "-s", "--server", "-l", "--selector"};
constexpr std::string_view kHelmValued[] = {"-n", "--namespace", "--kube-context", "--kubeconfig"};
constexpr std::string_view kDockerValued[] = {"-H", "--host", "--context", "--config", "-l", "--log-level"};
constexpr std::string_view kCloudValued[] = {"--region", "--profile", "--output", "--endpoint-url", "--query",
                                             "--project", "--subscription", "--account", "--configuration"};
constexpr std::string_view kGitValued[] = {"--git-dir", "--work-tree", "--namespace"};
constexpr std::string_view kChdirValued[] = {"--chdir", "--cwd", "--cwd-dir", "--stack", "-s", "--config"};

// Changes to what a cluster runs; get, describe, logs, diff and the like only read.
constexpr std::string_view kKubectlOps[] = {
    "apply",           "create",         "delete",        "replace",        "patch",         "scale",
    "autoscale",       "expose",         "run",           "set",            "label",         "annotate",
    "edit",            "drain",          "cordon",        "uncordon",       "taint",         "rollout restart",
    "rollout undo",    "rollout pause",  "rollout resume"};
constexpr std::string_view kHelmOps[] = {"install", "upgrade", "uninstall", "delete", "rollback", "push"};
constexpr std::string_view kHelmLoginOps[] = {"registry login"};
constexpr std::string_view kContainerPushOps[] = {"push", "image push", "manifest push", "buildx imagetools create",
                                                  "compose push"};
constexpr std::string_view kLoginOps[] = {"login"};
constexpr std::string_view kContainerBuildOps[] = {"build", "buildx build", "buildx bake", "image build",
                                                   "builder build"};
constexpr std::string_view kPushFlags[] = {"--push"};
constexpr std::string_view kNpmOps[] = {"publish",  "unpublish", "deprecate", "dist-tag add",
                                        "dist-tag rm", "owner add", "owner rm",  "npm publish"};
constexpr std::string_view kNpmLoginOps[] = {"login", "adduser", "npm login"};
constexpr std::string_view kPublishOps[] = {"publish"};
constexpr std::string_view kTwineOps[] = {"upload", "register"};
constexpr std::string_view kGemOps[] = {"push", "yank", "owner"};
constexpr std::string_view kGemLoginOps[] = {"signin"};
constexpr std::string_view kCargoOps[] = {"publish", "yank", "owner"};
constexpr std::string_view kGhOps[] = {
    "release create", "release upload", "release edit", "release delete", "pr create",   "pr merge",
    "pr close",       "pr comment",     "pr edit",      "pr review",      "pr ready",    "issue create",
    "issue close",    "issue comment",  "issue edit",   "workflow run",   "repo create", "secret set",
    "variable set",   "label create"};
constexpr std::string_view kGhLoginOps[] = {"auth login"};
constexpr std::string_view kGitOps[] = {"push"};
constexpr std::string_view kAwsOps[] = {
    "s3 rm",           "s3 mb",            "s3 rb",           "s3api put-*",     "s3api delete-*",
    "cloudformation deploy", "cloudformation create-*",
    "cloudformation update-*", "cloudformation delete-*", "lambda update-*", "lambda publish-*",
    "lambda create-*", "lambda delete-*", "ecs update-service", "ecs register-task-definition",
    "deploy create-deployment", "cloudfront create-invalidation", "elasticbeanstalk create-*",
    "elasticbeanstalk update-*"};
constexpr std::string_view kAwsLoginOps[] = {"ecr get-login-password", "ecr get-login", "sso login"};
constexpr std::string_view kAwsCopyOps[] = {"s3 cp", "s3 sync", "s3 mv"};
constexpr std::string_view kGcloudOps[] = {
    "app deploy",        "run deploy",        "functions deploy", "builds submit",
    "container clusters create", "container clusters delete", "compute instances create",
    "compute instances delete",  "deploy releases create"};
constexpr std::string_view kGcloudLoginOps[] = {"auth login", "auth activate-service-account",
                                               "auth configure-docker"};
constexpr std::string_view kGcloudCopyOps[] = {"storage cp", "storage rsync", "storage mv"};
constexpr std::string_view kGsutilCopyOps[] = {"cp", "rsync", "mv"};
constexpr std::string_view kGsutilOps[] = {"rm"};
constexpr std::string_view kAzOps[] = {
    "webapp deploy",    "webapp up",          "functionapp deploy",
    "deployment group create", "deployment sub create", "group create", "group delete",
    "storage blob upload*", "storage blob delete*", "aks create", "aks delete", "containerapp up",
    "containerapp create", "containerapp update"};
constexpr std::string_view kAzLoginOps[] = {"login", "acr login"};
constexpr std::string_view kTerraformOps[] = {"apply", "destroy", "import", "taint", "untaint", "state rm",
                                              "state mv", "state push", "force-unlock"};
constexpr std::string_view kPulumiOps[] = {"up", "update", "destroy", "refresh", "import", "cancel",
                                           "stack rm"};
// vercel with no sub-command deploys too.
constexpr std::string_view kVercelOps[] = {"deploy", "redeploy", "promote", "rollback", "alias",
                                           "remove", "rm",       "env add", "env rm"};
constexpr std::string_view kNetlifyOps[] = {"deploy", "sites:create", "sites:delete", "env:set"};
constexpr std::string_view kFlyOps[] = {"deploy", "launch", "secrets set", "secrets unset", "scale *",
                                        "apps create", "apps destroy"};
constexpr std::string_view kFlyLoginOps[] = {"auth login"};
constexpr std::string_view kWranglerOps[] = {"deploy", "publish", "pages deploy", "pages publish", "secret put",
                                             "secret delete"};
constexpr std::string_view kFirebaseOps[] = {"deploy", "hosting:channel:deploy", "functions:delete"};
constexpr std::string_view kCdkOps[] = {"deploy", "destroy", "bootstrap"};
constexpr std::string_view kServerlessOps[] = {"deploy", "remove"};

}  // namespace

std::span<const OutsideSystemRow> outsideSystemRows() {
  static constexpr OutsideSystemRow kRows[] = {
      {"kubectl", OutsideMatch::Operation, kKubectlOps, kCluster, kKubectlValued},
      {"helm", OutsideMatch::Operation, kHelmOps, kCluster, kHelmValued},
      {"helm", OutsideMatch::Operation, kHelmLoginOps, kLogIn, kHelmValued},
      {"docker", OutsideMatch::Operation, kContainerPushOps, kRegistryPush, kDockerValued},
      {"docker", OutsideMatch::Operation, kLoginOps, kLogIn, kDockerValued},
      {"docker", OutsideMatch::WithFlag, kContainerBuildOps, kRegistryPush, kDockerValued, kPushFlags},
      {"podman", OutsideMatch::Operation, kContainerPushOps, kRegistryPush, kDockerValued},
      {"podman", OutsideMatch::Operation, kLoginOps, kLogIn, kDockerValued},
      {"podman", OutsideMatch::WithFlag, kContainerBuildOps, kRegistryPush, kDockerValued, kPushFlags},
      {"npm", OutsideMatch::Operation, kNpmOps, kPublish},
      {"pnpm", OutsideMatch::Operation, kNpmOps, kPublish},
      {"yarn", OutsideMatch::Operation, kNpmOps, kPublish},
      {"npm", OutsideMatch::Operation, kNpmLoginOps, kLogIn},
      {"pnpm", OutsideMatch::Operation, kNpmLoginOps, kLogIn},
      {"yarn", OutsideMatch::Operation, kNpmLoginOps, kLogIn},
      {"twine", OutsideMatch::Operation, kTwineOps, kPublish},
      {"poetry", OutsideMatch::Operation, kPublishOps, kPublish},
      {"uv", OutsideMatch::Operation, kPublishOps, kPublish},
      {"hatch", OutsideMatch::Operation, kPublishOps, kPublish},
      {"flit", OutsideMatch::Operation, kPublishOps, kPublish},
      {"gem", OutsideMatch::Operation, kGemOps, kPublish},
      {"cargo", OutsideMatch::Operation, kCargoOps, kPublish},
      {"cargo", OutsideMatch::Operation, kLoginOps, kLogIn},
      {"gem", OutsideMatch::Operation, kGemLoginOps, kLogIn},
      {"gh", OutsideMatch::Operation, kGhOps, kRelease},
      {"gh", OutsideMatch::Operation, kGhLoginOps, kLogIn},
      {"git", OutsideMatch::Operation, kGitOps, kGitPush, kGitValued},
      {"aws", OutsideMatch::Operation, kAwsOps, kCloud, kCloudValued},
      {"aws", OutsideMatch::CopyToRemote, kAwsCopyOps, kUpload, kCloudValued},
      {"aws", OutsideMatch::Operation, kAwsLoginOps, kLogIn, kCloudValued},
      {"gcloud", OutsideMatch::Operation, kGcloudOps, kCloud, kCloudValued},
      {"gcloud", OutsideMatch::CopyToRemote, kGcloudCopyOps, kUpload, kCloudValued},
      {"gcloud", OutsideMatch::Operation, kGcloudLoginOps, kLogIn, kCloudValued},
      {"gsutil", OutsideMatch::CopyToRemote, kGsutilCopyOps, kUpload},
      {"gsutil", OutsideMatch::Operation, kGsutilOps, kUpload},
      {"az", OutsideMatch::Operation, kAzOps, kCloud, kCloudValued},
      {"az", OutsideMatch::Operation, kAzLoginOps, kLogIn, kCloudValued},
      {"terraform", OutsideMatch::Operation, kTerraformOps, kInfrastructure, kChdirValued},
      {"tofu", OutsideMatch::Operation, kTerraformOps, kInfrastructure, kChdirValued},
      {"pulumi", OutsideMatch::Operation, kPulumiOps, kInfrastructure, kChdirValued},
      {"cdk", OutsideMatch::Operation, kCdkOps, kInfrastructure},
      {"serverless", OutsideMatch::Operation, kServerlessOps, kDeploy},
      {"sls", OutsideMatch::Operation, kServerlessOps, kDeploy},
      {"vercel", OutsideMatch::Operation, kVercelOps, kDeploy, kChdirValued},
      {"vercel", OutsideMatch::Bare, {}, kDeploy, kChdirValued},
      {"vercel", OutsideMatch::Operation, kLoginOps, kLogIn},
      {"netlify", OutsideMatch::Operation, kNetlifyOps, kDeploy},
      {"netlify", OutsideMatch::Operation, kLoginOps, kLogIn},
      {"fly", OutsideMatch::Operation, kFlyOps, kDeploy},
      {"flyctl", OutsideMatch::Operation, kFlyOps, kDeploy},
      {"fly", OutsideMatch::Operation, kFlyLoginOps, kLogIn},
      {"flyctl", OutsideMatch::Operation, kFlyLoginOps, kLogIn},
      {"wrangler", OutsideMatch::Operation, kWranglerOps, kDeploy},
      {"wrangler", OutsideMatch::Operation, kLoginOps, kLogIn},
      {"firebase", OutsideMatch::Operation, kFirebaseOps, kDeploy},
      {"firebase", OutsideMatch::Operation, kLoginOps, kLogIn},
  };
  return kRows;
}

}  // namespace brisko::migrate
