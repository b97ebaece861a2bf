#include "lib/io/stdio.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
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
std::atomic<bool> g_no_wait{false};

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

namespace {

// Writes through `out`, on which no write waits, until it would; the rest is dropped.
void WriteUntilFull(int out, const char* data, size_t size, bool socket) {
  while (size > 0) {
    const ssize_t n = socket ? ::send(out, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

void WriteWithoutWaiting(int fd, const char* data, size_t size) {
  struct stat st {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fstat(fd, &st) != 0) return;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || (flags & O_NONBLOCK) != 0) return WriteUntilFull(fd, data, size, false);
  if (S_ISSOCK(st.st_mode)) return WriteUntilFull(fd, data, size, true);
  // A pipe or a terminal: opened again, the new description is non-blocking alone. The path is
  // made by hand, as a signal handler may not allocate.
  char path[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = sizeof "/proc/self/fd/" - 1;
  while (n > 0) path[at++] = digits[--n];
  path[at] = '\0';
  if (const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); own >= 0) {
    WriteUntilFull(own, data, size, false);
    ::close(own);
    return;
  }
  // Without /proc: what a poll finds room for, a pipe's share that is written whole or not at all
  // at a time.
  while (size > 0) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP)) != 0 || (p.revents & POLLOUT) == 0) return;
    const ssize_t wrote = ::write(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
}

void StopWaitingForRoom() { g_no_wait.store(true); }

int WriteWhole(int fd, const char* data, size_t size) {
  while (size > 0) {
    // checked again after each part: a write an ending signal interrupted waits no more
    if (g_no_wait.load()) {
      WriteWithoutWaiting(fd, data, size);
      return 0;
    }
    const ssize_t n = ::write(fd, data, size);
    if (n >= 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A non-blocking descriptor whose reader is slow: wait for room, as a blocking one would,
    // until the process ends.
    if (g_no_wait.load()) continue;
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
