// Where the built programs and the source tree live. The paths are compiled into one
// generated unit of the kit rather than passed as definitions to every test unit, so a test
// unit's compile does not depend on the build folder and is reused from another clone's cache.
#pragma once

namespace brisko::testkit::paths {
extern const char binary[];     // the built brisko program
extern const char fakeTool[];   // the program behind the kit's fake tools
extern const char fixtures[];   // tests/fixtures
extern const char source[];     // the top of the source tree
extern const char corpus[];     // the shared corpus of real CI files, "" when none was found
}  // namespace brisko::testkit::paths

#define BRISKO_BINARY ::brisko::testkit::paths::binary
#define BRISKO_FAKE_TOOL ::brisko::testkit::paths::fakeTool
#define BRISKO_FIXTURES_DIR ::brisko::testkit::paths::fixtures
#define BRISKO_SOURCE_DIR ::brisko::testkit::paths::source
#define BRISKO_CORPUS_DIR ::brisko::testkit::paths::corpus
