#pragma once
// The process's standard output and error. Making the C++ standard streams builds the runtime's
// classic locale and eight stream objects, which cost a start about 25 page faults (most of a
// millisecond here); a program linked by tessel_program makes them only when first asked for
// through Cout() or Cerr(), so a command that only prints text through Print never pays it.
// Nothing in the program may name std::cout, std::cerr, std::clog or std::cin directly: before
// Cout() or Cerr() made them, they are unconstructed storage.
//
// std::cout stays synchronised with C stdio (it keeps no buffer of its own), so text written
// through Print and through Cout() reaches standard output in the order it was written.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::lib::io {

std::ostream& Cout();
std::ostream& Cerr();

// Writes all of `size` bytes to descriptor `fd`, going on after a short or interrupted write;
// on a non-blocking descriptor a write that would wait (a slow reader) waits for room, as a
// blocking one does. 0, or the errno of the failure. After StopWaitingForRoom, as far as the
// descriptor takes at once. Async-signal-safe.
int WriteWhole(int fd, const char* data, std::size_t size);
// Writes what descriptor `fd` takes at once and drops the rest: a pipe or a terminal whose
// reader does not read takes nothing, through a non-blocking description of its own (the
// descriptor's own flags, which other processes share, stay as they are). Async-signal-safe.
void WriteWithoutWaiting(int fd, const char* data, std::size_t size);
// From now on WriteWhole waits for no room: every write to standard output and error goes as
// far as it goes at once (WriteWithoutWaiting). Raised when an ending signal came, so that the
// program's last words never hold up its end. Async-signal-safe.
void StopWaitingForRoom();
// Puts C stdio's standard output and error over WriteWhole (done first at process start, before
// anything is written): every writer of either, Print, the streams and fprintf alike, then
// writes whole on a slow non-blocking reader instead of failing with EAGAIN, and the reason of a
// lost standard output is noted as it happens. Buffered as stdio would: standard output by line
// on a terminal, else in blocks; standard error not at all.
void TakeStandardStreams();

// Writes text to standard output (buffered by C stdio); false when the write failed. A loop of
// prints stops at the first false (nothing more reaches the reader); a single print may drop it
// only where the program's final FlushOut reports the loss.
[[nodiscard]] bool Print(std::string_view text);

// While one lives, Print hands every text holding a line end on to standard output before it
// returns: a pipe or a log sees each line when it is made, and an interrupt (whose handler may
// not flush C stdio) loses at most the line being written. Without one, long listings go out
// in blocks.
class LineFlushed {
 public:
  LineFlushed();
  ~LineFlushed();
  LineFlushed(const LineFlushed&) = delete;
  LineFlushed& operator=(const LineFlushed&) = delete;

 private:
  bool was_;
};

// Flushes standard output; false when anything written to it was lost (an earlier write or
// this flush failed), as a failed std::cout reports it.
[[nodiscard]] bool FlushOut();
// The errno of the first failed write to standard output seen by Print or FlushOut (EIO when
// the failure left none), or 0.
int OutError();
// Whether a write to standard output failed, through Print or through the stream (whose failure
// stdio keeps): a loop that prints, or walks to print, goes no further once it did. Noted for
// OutError too.
[[nodiscard]] bool OutLost();
// Asks the descriptor whether standard output can take a write, before anything is written to
// it: one that cannot (closed, not open for writing, a pipe without a reader) is noted as lost
// output, as a failed write would be, so that a walk whose result is printed only at its end
// asks for no page. False when output is lost. A full disk shows only on a write.
bool ProbeOut();
// The one text of lost standard output, "<what>: <reason>", from OutError(): "write /dev/stdout"
// for what a command prints, "write standard output" for a body copied to it.
inline constexpr std::string_view kOutName = "write /dev/stdout";
inline constexpr std::string_view kCopyName = "write standard output";
std::string OutFailure(std::string_view what = kOutName);
// Every failure report written to standard error passes here: one that holds the text of the
// lost output already told it, and the program's end, which tells a lost output once whether the
// run ended well or not, does not repeat it (OutFailureTold).
void NoteReport(std::string_view report);
bool OutFailureTold();
// The failure of a step that stopped because standard output was lost: OutFailure() as its text,
// told apart by its detail, so that it is reported as lost output is, whatever step met it.
struct LostOutput : ErrorDetail {};
Error LostOutputError();
inline bool IsLostOutput(const Error& e) { return e.As<LostOutput>() != nullptr; }

// Whether Cout() or Cerr() has made the standard streams (they exist).
bool StreamsMade();

namespace internal {
// For a test that lost standard output in its own process and goes on: forgets the loss (the
// first failed write and stdio's mark of it), as a fresh process has none.
void ForgetLostOutput();
// Read by the program's wrapper of the runtime's stream set-up (deferred_streams.cpp): true while
// and after Cout() or Cerr() makes the streams.
bool Making();
}  // namespace internal

}  // namespace tessel::lib::io
