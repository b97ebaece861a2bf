#pragma once
// The quoting rule of error texts, under the names this package's callers use.
#include "lib/text/quote.h"

namespace tessel::sdk::common::orielpath {

using lib::text::Quote;
using lib::text::QuoteList;

}  // namespace tessel::sdk::common::orielpath
