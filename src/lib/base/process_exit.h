#pragma once
// Ending the process from any layer. A command that fails throws ProcessExit; only main catches
// it and returns its code, so a command can run in-process under tests and every destructor runs.
#include <ostream>
#include <string_view>

#include "lib/io/stdio.h"

namespace tessel {

// Thrown to end the process with `code`; caught by main alone. Not a std::exception, so a
// catch of std::exception never swallows it.
struct ProcessExit {
  int code = 1;
};

// Flushes standard output, writes `text` as it is to standard error and ends with status 1.
[[noreturn]] inline void ExitWithText(std::string_view text) {
  (void)lib::io::FlushOut();
  lib::io::NoteReport(text);
  lib::io::Cerr() << text << std::flush;
  throw ProcessExit{1};
}

}  // namespace tessel
