// The flow-nesting pre-check of the YAML reader, in its own file so tests can reach it.
//
// yaml-cpp keeps every token of a flow collection in memory until it knows whether the
// collection is a mapping key, about 230 bytes per bracket, so a few MiB of "[" would cost
// gigabytes before its own depth guard fires. This pass finds flow nesting deeper than the
// limit first. To know which brackets open a collection it tokenizes the text the way
// yaml-cpp's scanner does: the block indentation stack and potential keys (which decide where
// a plain scalar or a block scalar ends), plain scalars (whose brackets are text in block
// context, also on their continuation lines), quoted and block scalars, comments, anchors and
// tags. Where yaml-cpp would stop with an error, so does the pass.
#pragma once

#include <string_view>

#include "base/error.h"

namespace brisko::yaml::detail {

// The deepest flow nesting of the text, counting up to limit + 1 (the pass stops there). The
// pass also stops once block collections nest past twice the limit: the reader refuses such
// a text for its depth anyway, whatever follows.
struct FlowDepth {
  int depth = 0;
  int line = 0;  // 1-based line of the bracket that reached `depth`; 0 when depth is 0
};
FlowDepth maxFlowDepth(std::string_view text, int limit);

// "yaml: line N: exceeded max depth of M" when flow collections nest deeper than maxDepth.
Status checkFlowDepth(std::string_view text, int maxDepth);

}  // namespace brisko::yaml::detail
