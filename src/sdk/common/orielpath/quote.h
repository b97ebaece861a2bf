#pragma once
// The quoting rule, under the names this package's callers use.
#include "lib/text/quote.h"

namespace tessel::sdk::common::orielpath {

using lib::text::QuoteList;
using lib::text::QuoteShown;
using lib::text::QuoteWhole;

}  // namespace tessel::sdk::common::orielpath
