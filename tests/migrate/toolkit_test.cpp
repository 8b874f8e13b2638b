/*
 * Tests the helpers that move a CI setup into brisko. It covers pulling upper-case variable and
 * secret references out of script text, rewriting secret expressions as shell variables, the
 * built-in and likely-secret name checks, name sanitizing, YAML scalar quoting, and guessing
 * deploy targets from stage scripts. Each test calls one helper on literal input and compares the
 * result with an exact expected value. The deploy tests run every command through the same pattern
 * table, so row order and case folding show up in the results.
 */
#include "migrate/toolkit.h"

#include <gtest/gtest.h>

#include "base/mask.h"
#include "base/yaml.h"

namespace brisko::migrate {
namespace {

TEST(ExtractVarRefs, ReportsEachUpperCaseNameOnceWithoutBuiltins) {
  // $HOME is a built-in and is dropped, and $lower is not upper case. API_KEY appears both braced
  // and bare but is reported once, which leaves exactly two references.
  auto refs = extractVarRefs("echo $HOME ${API_KEY} $API_KEY $lower ${BUILD_DIR}/x", "build");
  ASSERT_EQ(refs.size(), 2u);
  // The fourth field is the secret flag. API_KEY is flagged and gets a "brisko secret set" hint,
  // while BUILD_DIR is not flagged and gets an export hint.
  EXPECT_EQ(refs[0], (EnvVarRef{"API_KEY", "script-ref", "build", true, "brisko secret set API_KEY <value>"}));
  EXPECT_EQ(refs[1], (EnvVarRef{"BUILD_DIR", "script-ref", "build", false,
                                "export BUILD_DIR=<value>  # or add to stage env:"}));
}

TEST(ExtractVarRefs, BracesAreOptionalOnEitherSide) {
  // A missing opening or closing brace still yields the bare name A_B, so any of the four
  // spellings gives one reference.
  for (const char* text : {"$A_B}", "${A_B", "${A_B}", "$A_B"}) {
    auto refs = extractVarRefs(text, "x");
    ASSERT_EQ(refs.size(), 1u) << text;
    EXPECT_EQ(refs[0].Name, "A_B") << text;
  }
  // "$1" and "${9X}" start with a digit and are skipped.
  EXPECT_TRUE(extractVarRefs("$1 $_ ${9X}", "x").size() == 1u);  // only "_" is a name
}

TEST(ExtractSecretRefs, FindsUpperCaseSecretsOncePerText) {
  // TOKEN is found with and without inner blanks but reported once, db_pass is dropped for being
  // lower case, and the source is tagged "github-secret".
  auto refs = extractSecretRefs("${{secrets.TOKEN}} ${{ secrets.TOKEN }} ${{ secrets.db_pass }}", "job");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0], (EnvVarRef{"TOKEN", "github-secret", "job", true, "brisko secret set TOKEN <value>"}));
}

TEST(RewriteSecretRefs, TurnsSecretExpressionsIntoShellReferences) {
  // Only upper-case secret expressions become $NAME. Lower-case secrets and other expressions such
  // as github.sha are left as written.
  EXPECT_EQ(rewriteSecretRefs("a ${{ secrets.NPM_TOKEN }} b ${{secrets.X}} ${{ secrets.low }} ${{ github.sha }}"),
            "a $NPM_TOKEN b $X ${{ secrets.low }} ${{ github.sha }}");
}

TEST(IsLikelySecret, MatchesSecretWordsAsSubstrings) {
  struct Case {
    const char* name;
    bool secret;
  };
  // The true cases show that matching ignores case and word boundaries, so a secret word inside a
  // longer name like "monkey" or "author" still counts. PASSWD, SIGNING_CERT and the empty name do
  // not match.
  for (const Case& c : {Case{"author", true}, Case{"monkey", true}, Case{"OAUTH_URL", true},
                        Case{"KEYCLOAK_URL", true}, Case{"DB_PASSWORD", true}, Case{"Bearer", true},
                        Case{"PASSWD", false}, Case{"SIGNING_CERT", false}, Case{"", false}}) {
    EXPECT_EQ(mask::isLikelySecret(c.name), c.secret) << c.name;
  }
}

TEST(IsBuiltinVar, KnowsExactlyTheFourteenNames) {
  // The list holds exactly fourteen names, and each must be recognised.
  for (const char* name : {"CI", "CI_COMMIT_SHA", "CI_COMMIT_BRANCH", "CI_PROJECT_DIR", "CI_PIPELINE_ID",
                           "CI_JOB_NAME", "CI_JOB_STAGE", "HOME", "PATH", "PWD", "USER", "SHELL", "NODE_ENV",
                           "IMAGE"}) {
    EXPECT_TRUE(isBuiltinVar(name)) << name;
  }
  // Matching is exact and case-sensitive. "home" is rejected, a CI_ prefix alone is not enough,
  // and the empty name is not built in.
  for (const char* name : {"home", "CI_JOB_ID", "TERM", ""}) EXPECT_FALSE(isBuiltinVar(name)) << name;
}

TEST(SanitizeName, LowerCasesAndReplacesBlanksAndSlashes) {
  // Upper case is lowered and each slash or blank becomes a hyphen, while underscores, dots and
  // colons pass through unchanged.
  EXPECT_EQ(sanitizeName("Deploy/Prod Stage"), "deploy-prod-stage");
  EXPECT_EQ(sanitizeName("Build And Test"), "build-and-test");
  EXPECT_EQ(sanitizeName("pre_build"), "pre_build");
  EXPECT_EQ(sanitizeName("a.b:c"), "a.b:c");
  EXPECT_EQ(sanitizeName(""), "");
}

TEST(YamlScalar, QuotesOnlyWhatWouldNotReadBack) {
  EXPECT_EQ(yamlScalar("npm test"), "npm test");
  // A colon needs quoting whether or not a blank follows it.
  EXPECT_EQ(yamlScalar("echo a: b"), "\"echo a: b\"");
  EXPECT_EQ(yamlScalar("echo a:b"), "\"echo a:b\"");
  // A newline is written as the two characters \n inside double quotes, so the scalar stays on one
  // line.
  EXPECT_EQ(yamlScalar("two\nlines"), "\"two\\nlines\"");
  // Values without the seven characters still get the safe writer's protection.
  EXPECT_EQ(yamlScalar(""), "\"\"");
  // A leading "*" would read as an alias and "true" as a boolean, so both are quoted even without
  // the special characters.
  EXPECT_EQ(yamlScalar("*deploy"), "\"*deploy\"");
  EXPECT_EQ(yamlScalar("true"), "\"true\"");
}

TEST(YamlScalar, ReadsBackAsExactlyTheValue) {
  for (const char* value : {"npm test", "echo a: b", "say \"hi\" \\ now", "a\nb\n", "it's", "x | y", "> out",
                            "# note", "", "*x", "[[ -f a ]]", "{a,b}", "~", "null", "0777", "- x", "tab\there"}) {
    // Each value is written as the scalar of key k and parsed back. It must come back tagged as a
    // string with its exact text, so "null", "~" and "0777" must not turn into null or a number.
    auto node = yaml::parse("k: " + yamlScalar(value));
    ASSERT_TRUE(node.has_value()) << value;
    const yaml::Node* k = node->get("k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->tag, yaml::kStrTag) << value;
    EXPECT_EQ(k->value, value);
  }
}

TEST(InferDeployHints, OneHintPerPlatformAndStageSorted) {
  // The deploy stage holds two kubectl lines and a mixed-case docker line, and build holds one
  // kubectl line.
  std::map<std::string, std::vector<std::string>> stages = {
      {"deploy", {"  kubectl apply -f a.yml  ", "kubectl rollout status x", "Docker Push img"}},
      {"build", {"kubectl apply -f b.yml"}},
  };
  // One hint is made per platform and stage, so the rollout line adds nothing after the apply
  // line. Commands are trimmed of surrounding blanks, and "Docker Push" matches regardless of
  // case.
  auto hints = InferDeployHintsFromScripts(stages, ".gitlab-ci.yml");
  ASSERT_EQ(hints.size(), 3u);
  // Hints are sorted by platform and then by stage, so docker comes first and kubernetes "build"
  // precedes "deploy". The source is "<label>: <stage>".
  EXPECT_EQ(hints[0], (DeployHint{"docker", "Docker Push img", "deploy", ".gitlab-ci.yml: deploy"}));
  EXPECT_EQ(hints[1], (DeployHint{"kubernetes", "kubectl apply -f b.yml", "build", ".gitlab-ci.yml: build"}));
  EXPECT_EQ(hints[2], (DeployHint{"kubernetes", "kubectl apply -f a.yml", "deploy", ".gitlab-ci.yml: deploy"}));
}

TEST(InferDeployHints, MatchesEveryRowNotOnlyTheFirst) {
  struct Case {
    const char* command;
    std::vector<std::string> platforms;
  };
  const Case cases[] = {
      {"npx wrangler pages deploy dist", {"cloudflare-pages"}},
      {"npx wrangler deploy", {"cloudflare-workers"}},
      {"vercel deploy && vercel --prod", {"vercel"}},
      {"aws s3 sync ./out s3://b && aws cloudfront create-invalidation", {"aws-s3"}},
      {"aws ecs update-service --cluster c", {"aws-ecs"}},
      {"aws ecsdeploy", {}},  // "aws ecs " needs its blank
      {"terraform apply && docker push x", {"docker", "terraform"}},
      {"echo hello", {}},
  };
  for (const Case& c : cases) {
    auto hints = InferDeployHintsFromScripts({{"s", {c.command}}}, "src");
    std::vector<std::string> platforms;
    for (const DeployHint& h : hints) platforms.push_back(h.Platform);
    EXPECT_EQ(platforms, c.platforms) << c.command;
  }
  // An empty stage map gives no hints.
  EXPECT_TRUE(InferDeployHintsFromScripts({}, "src").empty());
}

TEST(InferDeployHints, EveryRowOfThePatternTable) {
  // One command per row of the 33-row table, in row order; case does not matter.
  struct Case {
    const char* command;
    const char* platform;
  };
  const Case cases[] = {
      {"aws ecs update-service --cluster c --service s", "aws-ecs"},
      {"AWS ECS deploy --service s", "aws-ecs"},
      {"eksctl create cluster -f c.yml", "aws-eks"},
      {"aws lambda update-function-code --function-name f", "aws-lambda"},
      {"aws lambda publish-version --function-name f", "aws-lambda"},
      {"npx serverless deploy --stage prod", "aws-lambda"},
      {"sam deploy --no-confirm-changeset", "aws-sam"},
      {"aws apprunner start-deployment --service-arn a", "aws-apprunner"},
      {"aws s3 sync ./dist s3://bucket", "aws-s3"},
      {"aws s3 cp out.zip s3://bucket/", "aws-s3"},
      {"aws cloudformation deploy --template-file t.yml", "aws-cloudformation"},
      {"npx cdk deploy --all", "aws-cdk"},
      {"kubectl apply -k overlays/prod", "kubernetes"},
      {"kubectl rollout restart deploy/web", "kubernetes"},
      {"helm upgrade web ./chart", "helm"},
      {"helm install web ./chart", "helm"},
      {"npx wrangler pages deploy dist", "cloudflare-pages"},
      {"npx Wrangler Deploy", "cloudflare-workers"},
      {"vercel deploy --token t", "vercel"},
      {"npx vercel --prod", "vercel"},
      {"netlify deploy --prod", "netlify"},
      {"fly deploy --remote-only", "fly"},
      {"flyctl deploy --remote-only", "fly"},
      {"railway up --detach", "railway"},
      {"gcloud run deploy web --image i", "gcp-cloud-run"},
      {"gcloud app deploy app.yaml", "gcp-app-engine"},
      {"az webapp deploy --src-path app.zip", "azure-webapp"},
      {"az functionapp deploy --src-path f.zip", "azure-functions"},
      {"az containerapp update -n web", "azure-containerapp"},
      {"terraform apply -auto-approve", "terraform"},
      {"pulumi up --yes", "pulumi"},
      {"ansible-playbook site.yml", "ansible"},
      {"docker push registry/app:1", "docker"},
  };
  // Pins the case list at 33 rows, one per row of the pattern table.
  ASSERT_EQ(std::size(cases), 33u);
  for (const Case& c : cases) {
    auto hints = InferDeployHintsFromScripts({{"deploy", {c.command}}}, "label");
    ASSERT_EQ(hints.size(), 1u) << c.command;
    // Each command gives exactly one hint whose command text is kept verbatim, including case as
    // in "npx Wrangler Deploy".
    EXPECT_EQ(hints[0], (DeployHint{c.platform, c.command, "deploy", "label: deploy"})) << c.command;
  }
}

}  // namespace
}  // namespace brisko::migrate
