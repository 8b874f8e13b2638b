// The comment lines an imported pipeline file holds among its stages' checks: steps its
// source runs only under a condition (or that reach an outside system), written commented
// out under a marker line so they never run as they stand, and notes in place of checks.
// The converters write them; init keeps them when it rewrites the file from the model;
// the run counts a stage's guarded checks, so a stage with nothing left to run says why.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::config {

// The line above a guarded check, followed by the condition it waits for; the check's own
// lines follow it, each commented out.
inline constexpr std::string_view kGuardMarker = "# brisko: guarded: ";

// The comment lines a pipeline text holds among its stages' checks (guarded checks written
// commented out, and comment entries), with the stage each stands in and how many of that
// stage's checks stand before it, in text order; each block's lines end in line feeds and
// stand at a check entry's indentation. A block is a guarded check when its first line is
// the marker line.
struct CommentBlock {
  std::string stage;
  std::string lines;
  std::size_t after = 0;

  bool guarded() const;
  bool operator==(const CommentBlock&) const = default;
};
std::vector<CommentBlock> commentBlocks(std::string_view text);

// A pipeline text written from the model (which holds only what runs) with the comment
// blocks put back among their stages' checks where they stood, so they stay visible and a
// guarded check, once enabled, runs in its source's order. A block whose place the stage no
// longer has goes at the end of its checks; blocks of a stage the text does not have are
// left out.
std::string withCommentBlocks(std::string_view text, const std::vector<CommentBlock>& blocks);

// The number of guarded checks of each of the text's stages, in stage order, given the
// names of its stages as the text decodes (an empty list when the text's stage entries are
// not where the pipeline writers put them).
std::vector<std::size_t> guardedChecksPerStage(std::string_view text, const std::vector<std::string>& stageNames);

}  // namespace brisko::config
