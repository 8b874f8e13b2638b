// The deploy targets: key, runner, the settings placed in the tool's arguments and the
// credential settings; 22 rows, read-only.
#include <string_view>

#include "deploy/deploy.h"
#include "deploy/runners.h"

namespace brisko::deploy {

namespace {

using Names = std::string_view[];

// Settings that begin an argument of the tool (see TargetRow::arguments).
constexpr Names kCfPagesArgs = {"CF_DIST_DIR", "CF_PROJECT"};
constexpr Names kEcsArgs = {"AWS_ECS_CLUSTER", "AWS_ECS_SERVICE"};
constexpr Names kLambdaArgs = {"AWS_LAMBDA_FUNCTION"};  // the zip follows "fileb://"
constexpr Names kS3Args = {"AWS_S3_SRC_DIR", "AWS_CLOUDFRONT_ID"};  // the bucket follows "s3://"
constexpr Names kCloudRunArgs = {"GCP_SERVICE", "GCP_IMAGE", "GCP_REGION"};
constexpr Names kAppServiceArgs = {"AZURE_APP_NAME", "AZURE_RESOURCE_GROUP"};
constexpr Names kDockerArgs = {"COMPOSE_FILE"};
constexpr Names kK8sArgs = {"K8S_MANIFEST"};
constexpr Names kRenderArgs = {"RENDER_DEPLOY_HOOK_URL"};
constexpr Names kNetlifyArgs = {"NETLIFY_DIST_DIR"};
constexpr Names kSshArgs = {"SSH_HOST"};  // the path follows "<host>:"
constexpr Names kTerraformArgs = {"TF_WORKSPACE"};
constexpr Names kCloudFormationArgs = {"AWS_TEMPLATE_FILE", "AWS_STACK_NAME", "AWS_REGION"};
constexpr Names kPulumiArgs = {"PULUMI_STACK"};
constexpr Names kAnsibleArgs = {"ANSIBLE_INVENTORY", "ANSIBLE_PLAYBOOK"};
constexpr Names kBicepArgs = {"AZURE_RESOURCE_GROUP", "AZURE_BICEP_TEMPLATE", "AZURE_BICEP_PARAMS",
                              "AZURE_DEPLOYMENT_NAME"};
constexpr Names kFunctionsArgs = {"AZURE_FUNCTION_APP", "AZURE_RESOURCE_GROUP"};

// The credentials each platform's tool reads from its environment.
constexpr Names kCloudflareCreds = {"CLOUDFLARE_API_TOKEN", "CLOUDFLARE_API_KEY"};
constexpr Names kAwsCreds = {"AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"};
constexpr Names kGcpCreds = {"CLOUDSDK_AUTH_ACCESS_TOKEN"};
constexpr Names kAzureCreds = {"AZURE_CLIENT_SECRET"};
constexpr Names kVercelCreds = {"VERCEL_TOKEN"};
constexpr Names kRailwayCreds = {"RAILWAY_TOKEN", "RAILWAY_API_TOKEN"};
constexpr Names kFlyCreds = {"FLY_API_TOKEN", "FLY_ACCESS_TOKEN"};
constexpr Names kRenderCreds = {"RENDER_DEPLOY_HOOK_URL"};  // the hook's key is in its address
constexpr Names kNetlifyCreds = {"NETLIFY_AUTH_TOKEN"};
constexpr Names kTerraformCreds = {"TF_TOKEN_app_terraform_io", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                                   "AZURE_CLIENT_SECRET", "CLOUDSDK_AUTH_ACCESS_TOKEN"};
constexpr Names kPulumiCreds = {"PULUMI_ACCESS_TOKEN", "PULUMI_CONFIG_PASSPHRASE"};

constexpr TargetRow kTargets[] = {
    {"cloudflare-pages", cfPages, kCfPagesArgs, kCloudflareCreds},
    {"cloudflare-workers", cfWorkers, {}, kCloudflareCreds},
    {"aws-ecs", awsECS, kEcsArgs, kAwsCreds},
    {"aws-lambda", awsLambda, kLambdaArgs, kAwsCreds},
    {"aws-s3", awsS3, kS3Args, kAwsCreds},
    {"gcp-cloud-run", gcpCloudRun, kCloudRunArgs, kGcpCreds},
    {"gcp-app-engine", gcpAppEngine, {}, kGcpCreds},
    {"azure-app-service", azureApp, kAppServiceArgs, kAzureCreds},
    {"docker", docker, kDockerArgs, {}},
    {"kubernetes", k8s, kK8sArgs, {}},
    {"vercel", vercel, {}, kVercelCreds},
    {"railway", railway, {}, kRailwayCreds},
    {"fly", fly, {}, kFlyCreds},
    {"render", render, kRenderArgs, kRenderCreds},
    {"netlify", netlify, kNetlifyArgs, kNetlifyCreds},
    {"ssh", sshDeploy, kSshArgs, {}},
    {"terraform", terraform, kTerraformArgs, kTerraformCreds},
    {"cloudformation", cloudFormation, kCloudFormationArgs, kAwsCreds},
    {"pulumi", pulumi, kPulumiArgs, kPulumiCreds},
    {"ansible", ansible, kAnsibleArgs, {}},
    {"bicep", bicep, kBicepArgs, kAzureCreds},
    {"azure-functions", azureFunctions, kFunctionsArgs, kAzureCreds},
};

}  // namespace

std::span<const TargetRow> targets() { return kTargets; }

const TargetRow* findRow(std::string_view key) {
  for (const auto& row : kTargets) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

deployFunc findTarget(std::string_view key) {
  const TargetRow* row = findRow(key);
  return row ? row->runner : nullptr;
}

}  // namespace brisko::deploy
