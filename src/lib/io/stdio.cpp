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
std::atomic<bool> g_out_failure_told{false};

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

void NoteOutError(int err) {
  int expected = 0;
  g_out_error.compare_exchange_strong(expected, err);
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
    NoteOutError(err);
  }
  return ok;
}

// The write functions of the streams TakeStandardStreams makes: each hands stdio's block to
// WriteWhole. On a failure stdio is told nothing was written (it marks the stream failed); the
// reason of standard output's is noted here, where it is still known.
ssize_t WriteOut(void*, const char* data, size_t size) {
  const int err = WriteWhole(STDOUT_FILENO, data, size);
  if (err == 0) return static_cast<ssize_t>(size);
  NoteOutError(err);
  errno = err;
  return 0;
}

ssize_t WriteErr(void*, const char* data, size_t size) {
  const int err = WriteWhole(STDERR_FILENO, data, size);
  if (err == 0) return static_cast<ssize_t>(size);
  errno = err;
  return 0;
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
  g_out_failure_told.store(false);
}
}  // namespace internal

bool StreamsMade() { return g_made.load(); }

int WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A non-blocking descriptor whose reader is slow: wait for room, as a blocking one would.
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

void TakeStandardStreams() {
  if (StreamsMade()) return;  // std::cout writes through the stream it was made over
  static const cookie_io_functions_t out_functions{.read = nullptr, .write = WriteOut, .seek = nullptr, .close = nullptr};
  static const cookie_io_functions_t err_functions{.read = nullptr, .write = WriteErr, .seek = nullptr, .close = nullptr};
  std::FILE* out = ::fopencookie(nullptr, "w", out_functions);
  std::FILE* err = ::fopencookie(nullptr, "w", err_functions);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return;
  }
  // stdio's own choices for the descriptors: a terminal gets each line, anything else blocks;
  // standard error is not buffered.
  std::setvbuf(out, nullptr, ::isatty(STDOUT_FILENO) == 1 ? _IOLBF : _IOFBF, BUFSIZ);
  std::setvbuf(err, nullptr, _IONBF, 0);
  std::fflush(stdout);
  stdout = out;
  stderr = err;
}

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
  NoteOutError(err);
  return false;
}

std::string OutFailure(std::string_view what) {
  return std::string(what) + ": " + OsErrorText(OutError() != 0 ? OutError() : EIO);
}

void NoteReport(std::string_view report) {
  if (OutError() == 0) return;
  for (std::string_view what : {kOutName, kCopyName})
    if (report.find(OutFailure(what)) != std::string_view::npos) g_out_failure_told.store(true);
}

bool OutFailureTold() { return g_out_failure_told.load(); }

Error LostOutputError() { return Error(OutFailure(), std::make_shared<LostOutput>()); }

}  // namespace tessel::lib::io
