// Says whether the standard streams were still unmade when main began, takes them as the
// program does, writes as its mode asks and ends with FlushOut's verdict as its status.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "lib/io/stdio.h"

namespace io = tessel::lib::io;

namespace {

// Before the runtime's set-up ran, std::cout is zeroed storage (not even its vtable is there).
bool Unmade(const std::ostream& stream) {
  unsigned char zero[sizeof(void*)] = {};
  return std::memcmp(static_cast<const void*>(&stream), zero, sizeof zero) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool held = Unmade(std::cout) && !io::StreamsMade();
  io::TakeStandardStreams();  // as the program's start does
  const std::string mode = argc > 1 ? argv[1] : "";
  (void)io::Print(held ? "held back\n" : "made at start\n");
  if (mode == "mixed") {
    (void)io::Print("a");
    io::Cout() << "b";
    (void)io::Print("c\n");
    io::Cerr() << "to standard error\n";
  } else if (mode == "killed") {
    // Killed where nothing can flush: only what a line-flushed Print handed on is there.
    {
      io::LineFlushed lines;
      (void)io::Print("first\n");
      (void)io::Print("unfinished");
    }
    (void)io::Print(" and on after the scope\n");
    ::kill(::getpid(), SIGKILL);
  } else if (mode == "pipe") {
    // Through the stream, whose failure stdio keeps without telling; the reader is gone.
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < 20000; ++i) io::Cout() << "0123456789012345678901234567890123456789\n";
    errno = 0;  // as main asks: the reason comes from the stream's descriptor
    const bool ok = io::FlushOut();
    if (!ok) io::Cerr() << std::strerror(io::OutError()) << "\n";
    return ok ? 0 : 1;
  } else if (mode == "lines") {
    for (int i = 0; i < 20000; ++i) (void)io::Print("0123456789012345678901234567890123456789\n");
  } else {
    (void)io::Print("plain\n");
  }
  (void)io::Print(io::StreamsMade() ? "made\n" : "not made\n");
  return io::FlushOut() ? 0 : 1;
}
