#pragma once
// The listing of a volume's directory tree read as it is printed: the answer is walked token by
// token, never decoded into a tree, so a large listing costs its own text and a block of lines.
#include <cstdint>
#include <functional>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::plugin::commands::veljob {

// How the reading of a listing ended.
enum class TreeRead {
  kPrinted,    // every entry handed on (none when the answer names no contents)
  kNoListing,  // the answer does not read as a listing: nothing was handed on
  kTooDeep,    // the tree is nested deeper than the bound: nothing was handed on
  kWriteFailed,  // `write` answered false: the walk stopped there
};

// Hands every entry of the answer's directory contents, in order, each directory before what
// it holds, to `write` as its printed text: a directory between two rules, any other entry on
// its own line. The answer is checked whole before the first entry goes out, so a listing that
// does not decode, or whose tree is deeper than `max_depth` levels, prints nothing; `write`
// answering false (standard output closed) ends the walk.
TreeRead PrintDirectoryTree(std::string_view answer, int64_t max_depth, const std::function<bool(std::string_view)>& write);

}  // namespace tessel::plugin::commands::veljob
