/*
 * Feeds istream users from a descriptor through a one-byte buffer, retrying interrupted reads and
 * keeping errno so that a failed read can be told from end of input.
 */
#include "clisdk/cindral/terminal/fd_stream.h"

#include <unistd.h>

#include <cerrno>

namespace tessel::clisdk::terminal {

FdStreamBuf::int_type FdStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    ssize_t n = ::read(fd_, &ch_, 1);
    if (n == 1) {
      last_error_ = 0;
      setg(&ch_, &ch_, &ch_ + 1);
      return traits_type::to_int_type(ch_);
    }
    if (n < 0 && errno == EINTR) continue;
    last_error_ = n < 0 ? errno : 0;
    return traits_type::eof();
  }
}

std::istream& Input() {
  // Never deleted, so it stays usable during static destruction.
  static FdInputStream* in = new FdInputStream(STDIN_FILENO);
  return *in;
}

}  // namespace tessel::clisdk::terminal
