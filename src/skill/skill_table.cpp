// The built-in skill catalog: six templates, then the security, notify, deploy, checks
// and ai lists, in that order.
#include "skill/skill.h"

namespace brisko::skill {

namespace {

// Every built-in skill gets Version "1.0.0" and keeps a default CreatedAt, because the arguments
// carry neither. config defaults to empty, so only the skills that pass a map have settings for
// the user to fill in.
Skill make(std::string id, std::string name, std::string description, Category category, std::string author,
           bool verified, long long installs, std::vector<std::string> tags, std::vector<Step> steps,
           std::map<std::string, std::string> config = {}) {
  Skill s;
  s.ID = std::move(id);
  s.Name = std::move(name);
  s.Description = std::move(description);
  // Fixed here rather than passed in, so all 24 catalog entries share the same version, and
  // EncodeSkill writes it into every installed file.
  s.Version = "1.0.0";
  s.Category = std::move(category);
  s.Author = std::move(author);
  s.Tags = std::move(tags);
  s.Verified = verified;
  s.Installs = installs;
  s.Steps = std::move(steps);
  s.Config = std::move(config);
  return s;
}

// Six pipeline templates. Each step is {Name, Run, OnFail}, and only "block" makes a failure fail
// the run. In every template the test step blocks; the first template is the only one whose build
// step also blocks. Install, lint, image and deploy steps never block. Commands such as the image
// build read $IMAGE and $SHA from the run's environment: these templates declare no Config entries
// for them.
std::vector<Skill> templates() {
  return {
      make("nextjs-vercel", "Next.js + Vercel", "Full CI/CD pipeline for Next.js apps with Vercel deployment.",
           "templates", "brisko", true, 12400, {"Next.js", "Vercel", "React", "TypeScript"},
           {{"Install", "npm ci", ""},
            {"Lint", "npx next lint", ""},
            {"Test", "npm test", "block"},
            {"Build", "npx next build", "block"},
            {"Deploy", "npx vercel --prod", ""}}),
      make("django-aws", "Django + AWS",
           "Python Django pipeline with pytest, migrations check, and AWS ECS deployment.", "templates", "brisko",
           true, 8100, {"Python", "Django", "AWS", "ECS"},
           {{"Install", "pip install -r requirements.txt", ""},
            {"Migrations", "python manage.py migrate --check", ""},
            {"Test", "pytest --tb=short", "block"},
            {"Deploy", "aws ecs update-service --cluster main --service web --force-new-deployment", ""}}),
      make("go-docker", "Go + Docker", "Go pipeline with race detection, benchmarks, Docker image build, and registry push.",
           "templates", "brisko", true, 9700, {"Go", "Docker", "Kubernetes"},
           {{"Vet", "go vet ./...", ""},
            {"Test", "go test -race ./...", "block"},
            {"Build Image", "docker build -t $IMAGE:$SHA .", ""},
            {"Push Image", "docker push $IMAGE:$SHA", ""}}),
      make("rails-fly", "Rails + Fly.io",
           "Ruby on Rails pipeline with RSpec, database migrations, and Fly.io deployment.", "templates", "community",
           false, 3200, {"Ruby", "Rails", "Fly.io", "PostgreSQL"},
           {{"Install", "bundle install", ""},
            {"DB Setup", "bin/rails db:test:prepare", ""},
            {"Test", "bundle exec rspec", "block"},
            {"Deploy", "fly deploy", ""}}),
      make("rust-shuttle", "Rust + Shuttle", "Rust pipeline with clippy linting, cargo test, and Shuttle deployment.",
           "templates", "community", false, 2800, {"Rust", "Shuttle", "Actix", "Axum"},
           {{"Clippy", "cargo clippy -- -D warnings", ""},
            {"Test", "cargo test", "block"},
            {"Deploy", "cargo shuttle deploy", ""}}),
      make("flutter-firebase", "Flutter + Firebase", "Flutter pipeline with widget tests and Firebase App Distribution.",
           "templates", "brisko", true, 5600, {"Dart", "Flutter", "Firebase", "Mobile"},
           {{"Get Deps", "flutter pub get", ""},
            {"Analyze", "flutter analyze", ""},
            {"Test", "flutter test", "block"},
            {"Build", "flutter build apk --release", ""},
            {"Distribute", "firebase appdistribution:distribute build/app/outputs/flutter-apk/app-release.apk", ""}}),
  };
}

// Security skills. Every step blocks except the single step of sbom-gen, which only writes a file.
// vulnerability-scan is the only skill in this group with two steps, and both of them block.
std::vector<Skill> securitySkills() {
  return {
      make("secret-scan", "Secret Scanner", "Scan code for leaked API keys, tokens, passwords, and private keys.",
           "security", "brisko", true, 18300, {"Security", "Secrets", "API Keys", "Pre-commit"},
           {{"Scan Secrets", "brisko scan --secrets", "block"}}),
      make("license-check", "License Checker", "Verify all dependencies use approved licenses.", "security",
           "community", false, 4100, {"License", "Compliance", "SBOM", "Legal"},
           {{"Check Licenses", "license-checker --onlyAllow 'MIT;Apache-2.0;BSD-2-Clause;BSD-3-Clause;ISC'", "block"}}),
      make("sbom-gen", "SBOM Generator", "Generate Software Bill of Materials in CycloneDX format.", "security",
           "brisko", true, 6900, {"SBOM", "CycloneDX", "SPDX", "Supply Chain"},
           {{"Generate SBOM", "cyclonedx-bom -o sbom.json", ""}}),
      make("vulnerability-scan", "Dependency Audit", "Scan dependencies for known CVEs. Block builds on critical vulns.",
           "security", "brisko", true, 11200, {"CVE", "Vulnerability", "npm audit", "Safety"},
           {{"npm audit (prod)", "npm audit --omit=dev --audit-level=high", "block"},
            {"brisko scan", "brisko scan --vulnerabilities", "block"}}),
  };
}

// Notification skills. Each has one non-blocking step whose command names an environment variable,
// and that same name is the skill's single Config key. Its value is "", which marks a setting
// still to be given.
std::vector<Skill> notifySkills() {
  return {
      make("slack-notify", "Slack Notifications", "Post build results to Slack channels with rich formatting.",
           "notify", "brisko", true, 14700, {"Slack", "Notifications", "Chat"},
           {{"Notify Slack", "brisko notify --slack $SLACK_WEBHOOK_URL", ""}}, {{"SLACK_WEBHOOK_URL", ""}}),
      make("discord-notify", "Discord Notifications", "Send build status embeds to Discord channels.", "notify",
           "community", false, 7300, {"Discord", "Notifications", "Webhooks"},
           {{"Notify Discord", "brisko notify --discord $DISCORD_WEBHOOK_URL", ""}}, {{"DISCORD_WEBHOOK_URL", ""}}),
      make("email-digest", "Email Digest", "Daily email summary of pipeline runs and failures.", "notify",
           "community", false, 2100, {"Email", "Digest", "Summary"},
           {{"Send Digest", "brisko notify --email $NOTIFY_EMAIL", ""}}, {{"NOTIFY_EMAIL", ""}}),
  };
}

// Deploy skills, two non-blocking steps each: a build, apply or package step, then the deploy
// itself. Only the second step reads the variable that is each skill's single, empty Config key,
// for example $DEPLOY_NAME in the rollout command.
std::vector<Skill> deploySkills() {
  return {
      make("cloudflare-deploy", "Cloudflare Pages", "Deploy static sites and SSR apps to Cloudflare Pages.", "deploy",
           "brisko", true, 10800, {"Cloudflare", "Pages", "Workers", "Edge"},
           {{"Build", "npm run build", ""},
            {"Deploy", "npx wrangler pages deploy dist --project-name $PROJECT_NAME", ""}},
           {{"PROJECT_NAME", ""}}),
      make("k8s-deploy", "Kubernetes Deploy", "Rolling deployment to Kubernetes with health checks and rollback.",
           "deploy", "brisko", true, 8400, {"Kubernetes", "K8s", "Helm", "Rolling Deploy"},
           {{"Apply", "kubectl apply -f k8s/", ""},
            {"Rollout Wait", "kubectl rollout status deployment/$DEPLOY_NAME --timeout=300s", ""}},
           {{"DEPLOY_NAME", ""}}),
      make("aws-lambda", "AWS Lambda Deploy", "Package and deploy serverless functions to AWS Lambda.", "deploy",
           "brisko", true, 6200, {"AWS", "Lambda", "Serverless", "API Gateway"},
           {{"Package", "zip -r function.zip .", ""},
            {"Deploy",
             "aws lambda update-function-code --function-name $FUNCTION_NAME --zip-file fileb://function.zip", ""}},
           {{"FUNCTION_NAME", ""}}),
  };
}

// Check skills. The first three block and the last does not. coverage-gate is the only catalog
// skill whose Config has a non-empty value ("80"). Its step command carries the same 80 itself and
// does not read MIN_COVERAGE, so editing only the Config value leaves the command unchanged.
std::vector<Skill> checkSkills() {
  return {
      make("lint-strict", "Strict Linting", "Enforce linter with zero-tolerance for warnings.", "checks", "brisko",
           true, 13100, {"Lint", "ESLint", "Pylint", "Code Quality"}, {{"Lint", "brisko lint --strict", "block"}}),
      make("coverage-gate", "Coverage Gate", "Fail builds if test coverage drops below threshold.", "checks",
           "brisko", true, 9800, {"Coverage", "Testing", "Quality Gate"},
           {{"Check Coverage", "brisko coverage --min 80", "block"}}, {{"MIN_COVERAGE", "80"}}),
      make("bundle-size", "Bundle Size Check", "Track JavaScript bundle size per commit.", "checks", "community",
           false, 5400, {"Bundle", "Performance", "Webpack", "Vite"}, {{"Check Bundle", "npx size-limit", "block"}}),
      make("lighthouse", "Lighthouse CI", "Run Google Lighthouse audits on every build.", "checks", "community",
           false, 4700, {"Lighthouse", "Performance", "A11y", "SEO"}, {{"Lighthouse", "npx @lhci/cli autorun", ""}}),
  };
}

// AI skills, none of them blocking and none with Config. Three pass a quoted prompt to the same
// ask subcommand; ai-fix runs a separate subcommand with no prompt.
std::vector<Skill> aiSkills() {
  return {
      make("ai-review", "AI Code Review", "AI-powered code review that catches bugs and suggests improvements.", "ai",
           "brisko", true, 15900, {"AI", "Code Review", "Claude", "Quality"},
           {{"AI Review", "brisko ask 'review the changes in this commit for bugs and improvements'", ""}}),
      make("ai-changelog", "AI Changelog", "Auto-generate changelogs from commits using AI.", "ai", "brisko", true,
           7600, {"AI", "Changelog", "Semver", "Release"},
           {{"Generate Changelog", "brisko ask 'generate a changelog entry for the latest commits'", ""}}),
      make("ai-test-gen", "AI Test Generator", "Generate missing unit tests using AI targeting uncovered functions.",
           "ai", "brisko", true, 11300, {"AI", "Testing", "Unit Tests", "Coverage"},
           {{"Generate Tests", "brisko ask 'generate unit tests for uncovered functions'", ""}}),
      make("ai-fix", "AI Auto-Fix", "Automatically fix failing tests and lint errors using AI.", "ai", "brisko", true,
           9100, {"AI", "Auto-fix", "Self-healing", "Pipeline"}, {{"Auto Fix", "brisko heal", ""}}),
  };
}

}  // namespace

// Built once, on the first call, as a function-local static, whose initialization C++ makes
// thread-safe. Every later call returns the same vector, so references into it stay valid for the
// rest of the program. The order is templates first (indexes 0 to 5), then security from index 6,
// then notify, deploy, checks and ai. Registry re-sorts by id, so this order only reaches callers
// that read Catalog directly.
const std::vector<Skill>& Catalog() {
  static const std::vector<Skill> catalog = [] {
    std::vector<Skill> all = templates();
    // Each group function builds its vector anew, and the groups are appended in the listed order.
    // The copies made by the initializer list and by the loop variable are paid once, when the
    // static is first built.
    for (auto list : {securitySkills(), notifySkills(), deploySkills(), checkSkills(), aiSkills()}) {
      all.insert(all.end(), list.begin(), list.end());
    }
    return all;
  }();
  return catalog;
}

}  // namespace brisko::skill
