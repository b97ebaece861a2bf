#include "lib/io/stdio.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ios>
#include <iostream>
#include <memory>
#include <ostream>

#include "lib/base/os_error.h"

namespace tessel::lib::io {
namespace {

std::atomic<bool> g_making{false};
std::atomic<bool> g_made{false};
std::atomic<bool> g_line_flushed{false};
std::atomic<int> g_out_error{0};

// Why standard output refuses a write, asked of the descriptor without writing: an empty write
// fails on a closed one (or one made a path-only /dev/null at start, or not open for writing);
// a pipe whose reader is gone takes an empty write, but polls as an error (a broken pipe). 0
// when it may take one.
int RefusedBeforeWriting() {
  if (::write(STDOUT_FILENO, "", 0) < 0) return errno;
  pollfd p{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
  if (::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0) {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return EPIPE;
  }
  return 0;
}

// Why a write that failed without an errno failed.
int DescriptorError() {
  const int err = RefusedBeforeWriting();
  return err != 0 ? err : EIO;
}

// Keeps the reason of the first write to standard output that failed. A failure stdio met
// earlier leaves no errno: the descriptor itself is asked then.
bool Noted(bool ok) {
  if (!ok) {
    int err = errno;
    if (err == 0) err = DescriptorError();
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
void ForgetLostOutput() {
  std::clearerr(stdout);
  if (StreamsMade()) std::cout.clear();
  g_out_error.store(0);
}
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

bool OutLost() {
  if (g_out_error.load() != 0) return true;
  if (std::ferror(stdout) == 0) return false;
  errno = 0;  // the reason comes from the descriptor
  return !Noted(false);
}

bool ProbeOut() {
  if (OutLost()) return false;
  const int err = RefusedBeforeWriting();
  if (err == 0) return true;
  int expected = 0;
  g_out_error.compare_exchange_strong(expected, err);
  return false;
}

std::string OutFailure() { return "write /dev/stdout: " + OsErrorText(OutError() != 0 ? OutError() : EIO); }

Error LostOutputError() { return Error(OutFailure(), std::make_shared<LostOutput>()); }

}  // namespace tessel::lib::io
