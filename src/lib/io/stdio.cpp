#include "lib/io/stdio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ios>
#include <iostream>
#include <ostream>

namespace tessel::lib::io {
namespace {

std::atomic<bool> g_making{false};
std::atomic<bool> g_made{false};
std::atomic<bool> g_line_flushed{false};
std::atomic<int> g_out_error{0};

// Keeps the reason of the first write to standard output that failed. A failure stdio met
// earlier leaves no errno: an empty write asks the descriptor itself (closed, say).
bool Noted(bool ok) {
  if (!ok) {
    int err = errno;
    if (err == 0) err = ::write(STDOUT_FILENO, "", 0) < 0 ? errno : EIO;
    int expected = 0;
    g_out_error.compare_exchange_strong(expected, err);
  }
  return ok;
}

// `making` is raised before the runtime's set-up object is made, so that the wrapped set-up runs
// for this object alone, and `made` once the streams exist; the object is destroyed at exit like
// the others (flushing the streams).
struct Streams {
  struct Raise {
    explicit Raise(std::atomic<bool>& flag) { flag.store(true); }
  };
  Raise making{g_making};
  std::ios_base::Init init;
  Raise made{g_made};
};

void Make() { static Streams streams; }

}  // namespace

namespace internal {
bool Making() { return g_making.load(); }
}  // namespace internal

bool StreamsMade() { return g_made.load(); }

std::ostream& Cout() {
  Make();
  return std::cout;
}

std::ostream& Cerr() {
  Make();
  return std::cerr;
}

bool Print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return Noted(false);
  if (g_line_flushed.load(std::memory_order_relaxed) && text.find('\n') != std::string_view::npos)
    return Noted(std::fflush(stdout) == 0);
  return true;
}

LineFlushed::LineFlushed() : was_(g_line_flushed.exchange(true)) {}
LineFlushed::~LineFlushed() { g_line_flushed.store(was_); }

bool FlushOut() {
  bool ok = true;
  if (StreamsMade()) {
    std::cout.flush();
    ok = !std::cout.fail();
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) ok = false;
  return Noted(ok);
}

int OutError() { return g_out_error.load(); }

}  // namespace tessel::lib::io
