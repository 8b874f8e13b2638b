// The tables of deploy-target detection: markers, platform weights, file evidence,
// Terraform resource weights and the defaults of evidence-only platforms.
#include "detect/deploy.h"

namespace brisko::detect {

namespace {

// Row order matters twice: rawMarkerHits reports only the first present marker of each platform,
// and marker hits keep this order among equal scores. enrichCFPages keeps the cloudflare-pages
// text before "npx wrangler" and rewrites the rest when a Pages workflow exists.
constexpr DeployMarkerRow kDeployMarkers[] = {
    {"wrangler.toml", "cloudflare-workers", "npx wrangler deploy"},
    {"wrangler.json", "cloudflare-workers", "npx wrangler deploy"},
    {"web/package.json", "cloudflare-pages", "cd web && npm run build && npx wrangler pages deploy dist"},
    {"frontend/package.json", "cloudflare-pages", "cd frontend && npm run build && npx wrangler pages deploy dist"},
    {"apps/web/package.json", "cloudflare-pages", "cd apps/web && npm run build && npx wrangler pages deploy dist"},
    {"vercel.json", "vercel", "npx vercel --prod"},
    {".vercel/project.json", "vercel", "npx vercel --prod"},
    {"netlify.toml", "netlify", "npx netlify deploy --prod"},
    {"fly.toml", "fly", "fly deploy"},
    {"railway.toml", "railway", "railway up"},
    {"railway.json", "railway", "railway up"},
    {"render.yaml", "render", "echo 'Render deploys via Git push'"},
    {"serverless.yml", "aws-lambda", "npx serverless deploy"},
    {"serverless.yaml", "aws-lambda", "npx serverless deploy"},
    {"template.yaml", "aws-sam", "sam deploy --guided"},
    {"cdk.json", "aws-cdk", "npx cdk deploy"},
    {"apprunner.yaml", "aws-apprunner", "aws apprunner deploy"},
    {"buildspec.yml", "aws-codebuild", "aws codebuild start-build"},
    {"buildspec.yaml", "aws-codebuild", "aws codebuild start-build"},
    {"app.yaml", "gcp-app-engine", "gcloud app deploy"},
    {".gcloudignore", "gcp", "gcloud run deploy"},
    {"azure-pipelines.yml", "azure", "az webapp deploy"},
    {"docker-compose.yml", "docker-compose", "docker compose up -d --build"},
    {"docker-compose.yaml", "docker-compose", "docker compose up -d --build"},
    {"Dockerfile", "docker", "docker build -t app . && docker push app"},
    {"k8s/", "kubernetes", "kubectl apply -f k8s/"},
    {"kubernetes/", "kubernetes", "kubectl apply -f kubernetes/"},
    {"helm/", "helm", "helm upgrade --install app helm/"},
    {"main.tf", "terraform", "terraform apply -auto-approve"},
    {"Pulumi.yaml", "pulumi", "pulumi up --yes"},
    {"Procfile", "heroku", "git push heroku main"},
    {".github/workflows/pages.yml", "github-pages", "echo 'Deployed via GitHub Pages'"},
    {"deploy.sh", "script", "./deploy.sh"},
    {"Makefile", "make", "make deploy"},
};

// Rows are independent and add up; empty slots are ignored, so the first row scores any readable,
// non-empty buildspec.yml.
constexpr FileEvidenceRow kFileEvidence[] = {
    {"buildspec.yml", {}, {}, "aws-codebuild", 5},
    {"buildspec.yml", {"aws ecr"}, {}, "aws-codebuild", 4},
    {"app.yaml", {"runtime:"}, {"env:", "service:"}, "gcp-app-engine", 3},
    {"serverless.yml", {"provider:", "name: aws"}, {}, "aws-lambda", 5},
    {"wrangler.toml", {"pages_build_output_dir"}, {}, "cloudflare-pages", 5},
    {"vercel.json", {"build"}, {}, "vercel", 4},
};

struct WeightLevel {
  int weight;
  // Nine fixed slots; shorter lists leave empty views, which filenameWeight skips.
  std::string_view platforms[9];
};

// The first level naming a platform gives its weight; the level of weight 5 fills all nine slots.
constexpr WeightLevel kFilenameWeights[] = {
    {5,
     {"aws-s3", "aws-ecs", "aws-sam", "aws-lambda", "aws-codebuild", "gcp-cloud-run", "aws-codepipeline",
      "cloudflare-pages", "cloudflare-workers"}},
    {4, {"fly", "vercel", "aws-cdk", "netlify", "railway"}},
    {3, {"heroku"}},
    {2, {"docker", "docker-compose"}},
};
// Every unlisted platform, such as "kubernetes" or "make", gets this weight, below kStrongScore on
// its own.
constexpr int kDefaultFilenameWeight = 1;

// Plain substring tests on raw .tf text; the last three texts lack a closing quote, so they match
// any resource type that starts with them, such as google_cloud_run_service. aws-ecs at 6 is
// strong on its own.
constexpr TfResourceWeightRow kTfResourceWeights[] = {
    {R"(resource "aws_codebuild_project")", "aws-codebuild", 5},
    {R"(resource "aws_codepipeline")", "aws-codepipeline", 5},
    {R"(resource "aws_ecs_service")", "aws-ecs", 6},
    {R"(resource "aws_lambda_function")", "aws-lambda", 5},
    {R"(resource "aws_s3_bucket_website)", "aws-s3", 4},
    {R"(resource "google_cloud_run_)", "gcp-cloud-run", 5},
    {R"(resource "google_app_engine_)", "gcp-app-engine", 5},
};

struct EvidenceDefaultRow {
  std::string_view platform;
  EvidenceDefault value;
};

// Consulted only for platforms with evidence but no marker hit.
constexpr EvidenceDefaultRow kEvidenceDefaults[] = {
    {"aws-s3", {"aws s3 sync ./dist s3://bucket", "*.tf (aws_s3_bucket)"}},
    {"aws-ecs", {"aws ecs update-service --force-new-deployment", "*.tf (aws_ecs_service)"}},
    {"aws-lambda", {"npx serverless deploy", "*.tf (aws_lambda_function)"}},
    {"aws-codebuild", {"aws codebuild start-build", "*.tf (aws_codebuild_project)"}},
    {"gcp-cloud-run", {"gcloud run deploy", "*.tf (google_cloud_run)"}},
    {"aws-codepipeline", {"aws codepipeline start-pipeline-execution", "*.tf (aws_codepipeline)"}},
};
// Fallback for other evidence-only platforms: gcp-app-engine found only through Terraform gets an
// empty command, and cloudflare-pages evidence without a Pages marker starts empty until
// enrichCFPages fills it.
constexpr EvidenceDefault kOtherEvidenceDefault = {"", "(evidence-only)"};

}  // namespace

std::span<const DeployMarkerRow> deployMarkers() { return kDeployMarkers; }
std::span<const FileEvidenceRow> fileEvidence() { return kFileEvidence; }
std::span<const TfResourceWeightRow> tfResourceWeights() { return kTfResourceWeights; }

EvidenceDefault evidencePlatformDefaults(std::string_view platform) {
  // Linear search; the first matching row wins.
  for (const auto& row : kEvidenceDefaults) {
    if (row.platform == platform) return row.value;
  }
  return kOtherEvidenceDefault;
}

int filenameWeight(std::string_view platform) {
  for (const auto& level : kFilenameWeights) {
    for (std::string_view p : level.platforms) {
      // Skipping empty slots keeps an empty platform name from matching the padding.
      if (!p.empty() && p == platform) return level.weight;
    }
  }
  return kDefaultFilenameWeight;
}

}  // namespace brisko::detect
