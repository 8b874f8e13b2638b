/*
 * Holds a fixed table of deploy targets, each row pairing a target label with command text that
 * names it; only the two aws-ecs rows give a third, non-empty text. deployPatterns hands the whole
 * table out as a read-only span.
 */
#include "migrate/tables.h"

namespace brisko::migrate {

std::span<const DeployPattern> deployPatterns() {
  // Static constexpr storage keeps the array alive for the whole program, so the returned span
  // never dangles and the table is built once.
  static constexpr DeployPattern kRows[] = {
      {"aws-ecs", "aws ecs ", "update-service"},
      {"aws-ecs", "aws ecs ", "deploy"},
      {"aws-eks", "eksctl", ""},
      {"aws-lambda", "aws lambda update-function", ""},
      {"aws-lambda", "aws lambda publish", ""},
      {"aws-lambda", "serverless deploy", ""},
      {"aws-sam", "sam deploy", ""},
      {"aws-apprunner", "aws apprunner", ""},
      {"aws-s3", "aws s3 sync", ""},
      {"aws-s3", "aws s3 cp", ""},
      {"aws-cloudformation", "aws cloudformation deploy", ""},
      {"aws-cdk", "cdk deploy", ""},
      {"kubernetes", "kubectl apply", ""},
      {"kubernetes", "kubectl rollout", ""},
      {"helm", "helm upgrade", ""},
      {"helm", "helm install", ""},
      {"cloudflare-pages", "wrangler pages deploy", ""},
      {"cloudflare-workers", "wrangler deploy", ""},
      {"vercel", "vercel deploy", ""},
      {"vercel", "vercel --prod", ""},
      {"netlify", "netlify deploy", ""},
      {"fly", "fly deploy", ""},
      {"fly", "flyctl deploy", ""},
      {"railway", "railway up", ""},
      {"gcp-cloud-run", "gcloud run deploy", ""},
      {"gcp-app-engine", "gcloud app deploy", ""},
      {"azure-webapp", "az webapp deploy", ""},
      {"azure-functions", "az functionapp deploy", ""},
      {"azure-containerapp", "az containerapp", ""},
      {"terraform", "terraform apply", ""},
      {"pulumi", "pulumi up", ""},
      {"ansible", "ansible-playbook", ""},
      {"docker", "docker push", ""},
  };
  // The array converts to a span over all 33 rows in written order; several labels repeat
  // (aws-lambda has three rows), one row per command text.
  return kRows;
}

}  // namespace brisko::migrate
