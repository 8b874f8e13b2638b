// The deploy targets: key and runner, 22 rows, read-only.
#include "deploy/deploy.h"
#include "deploy/runners.h"

namespace brisko::deploy {

namespace {

constexpr TargetRow kTargets[] = {
    {"cloudflare-pages", cfPages},
    {"cloudflare-workers", cfWorkers},
    {"aws-ecs", awsECS},
    {"aws-lambda", awsLambda},
    {"aws-s3", awsS3},
    {"gcp-cloud-run", gcpCloudRun},
    {"gcp-app-engine", gcpAppEngine},
    {"azure-app-service", azureApp},
    {"docker", docker},
    {"kubernetes", k8s},
    {"vercel", vercel},
    {"railway", railway},
    {"fly", fly},
    {"render", render},
    {"netlify", netlify},
    {"ssh", sshDeploy},
    {"terraform", terraform},
    {"cloudformation", cloudFormation},
    {"pulumi", pulumi},
    {"ansible", ansible},
    {"bicep", bicep},
    {"azure-functions", azureFunctions},
};

}  // namespace

std::span<const TargetRow> targets() { return kTargets; }

deployFunc findTarget(std::string_view key) {
  for (const auto& row : kTargets) {
    if (row.key == key) return row.runner;
  }
  return nullptr;
}

}  // namespace brisko::deploy
