#include "lib/io/stdio.h"

#include <atomic>
#include <cstdio>
#include <ios>
#include <iostream>
#include <ostream>

namespace tessel::lib::io {
namespace {

std::atomic<bool> g_making{false};

// The flag is raised before the runtime's set-up object is made, so that the wrapped set-up
// runs for this object alone; it is destroyed at exit like the others (flushing the streams).
struct Streams {
  struct Raise {
    Raise() { g_making.store(true); }
  } raise;
  std::ios_base::Init init;
};

void Make() { static Streams streams; }

}  // namespace

namespace internal {
bool Making() { return g_making.load(); }
}  // namespace internal

bool StreamsMade() { return g_making.load(); }

std::ostream& Cout() {
  Make();
  return std::cout;
}

std::ostream& Cerr() {
  Make();
  return std::cerr;
}

bool Print(std::string_view text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

bool FlushOut() {
  bool ok = true;
  if (StreamsMade()) {
    std::cout.flush();
    ok = !std::cout.fail();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) ok = false;
  return ok;
}

}  // namespace tessel::lib::io
