#pragma once
// What a search gives, as the writers print it (held lists made as they are reached), or its
// error: the text the fuzz entries compare the held road's answers by.
#include <sstream>
#include <string>

#include "lib/jmespath/jmespath.h"
#include "lib/json/stream.h"

namespace tessel::fuzz_support {

inline std::string Printed(const Result<lib::jmespath::Found>& found) {
  if (!found) return "error: " + found.error().message();
  std::ostringstream out;
  if (const json::LazyArrays* lazy = found->lazy())
    json::WriteTo(out, found->get(), {}, *lazy);
  else
    json::WriteTo(out, found->get(), {});
  return out.str();
}

}  // namespace tessel::fuzz_support
