// The manifests whose package sources a fix may not add to, and how each names one.
#include <string_view>

#include "heal/manifests.h"

namespace brisko::heal {

namespace {

using Words = std::string_view[];

// pip reads any file given to -r or -c; these are the names a project gives them.
constexpr Words kRequirementNames = {"*requirements*.txt", "*requirements*.in", "*constraints*.txt",
                                     "*constraints*.in", "requirements", "constraints"};
constexpr Words kRequirementFolders = {"requirements"};
// Long ones also as the unique prefixes pip expands ("--index" for "--index-url").
constexpr Words kRequirementIndexOptions = {"-i", "--index-url", "--extra-index-url", "-f", "--find-links",
                                            "--trusted-host"};
constexpr Words kRequirementPathOptions = {"-r", "--requirement", "-c", "--constraint", "-e", "--editable"};

// npm, pnpm, yarn and bun read these as package arguments; "overrides" and "resolutions" nest.
constexpr Words kNodeDependencyMembers = {"dependencies",         "devDependencies", "peerDependencies",
                                          "optionalDependencies", "overrides",       "resolutions"};

constexpr Words kTomlManifests = {"pyproject.toml", "pipfile", "cargo.toml"};
// Links to the project's pages, which no tool fetches packages from.
constexpr Words kTomlMetadata = {"project.urls",
                                 "project.description",
                                 "tool.poetry.description",
                                 "package.description",
                                 "tool.poetry.urls",
                                 "tool.poetry.homepage",
                                 "tool.poetry.repository",
                                 "tool.poetry.documentation",
                                 "package.homepage",
                                 "package.repository",
                                 "package.documentation",
                                 "package.metadata",
                                 "workspace.package.homepage",
                                 "workspace.package.repository",
                                 "workspace.package.documentation",
                                 "badges"};
// poetry, uv and cargo path dependencies ({ path = "../lib" }, [patch] included), uv's
// find-links.
constexpr Words kTomlPathKeys = {"path", "find-links"};

constexpr Words kMavenRepositoryElements = {"repository", "pluginRepository", "snapshotRepository", "mirror"};

}  // namespace

const ManifestTables& manifestTables() {
  static constexpr ManifestTables kTables{
      .requirementNames = kRequirementNames,
      .requirementFolders = kRequirementFolders,
      .requirementIndexOptions = kRequirementIndexOptions,
      .requirementPathOptions = kRequirementPathOptions,
      .nodeDependencyMembers = kNodeDependencyMembers,
      .tomlManifests = kTomlManifests,
      .tomlMetadata = kTomlMetadata,
      .tomlPathKeys = kTomlPathKeys,
      .mavenRepositoryElements = kMavenRepositoryElements,
  };
  return kTables;
}

}  // namespace brisko::heal
