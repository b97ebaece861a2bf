/*
 * Asks a question and stores the typed answer. Resolve's pointer reaches ResolveDestination, which
 * hands it to ResolveChoices when there are choices and to ResolveSingle otherwise. Both loop over
 * Read, which shows the prompt and gets one line through ReadLine or, for hidden input on a
 * terminal, ReadPassword. A refused answer is returned or reported and asked again, but a failed
 * read ends the prompt at once. ReadPassword shares one global pipe and the SIGINT handler with
 * the whole process, so two hidden reads must not run at the same time.
 */
#include "clisdk/cindral/terminal/prompt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "clisdk/cindral/terminal/colors.h"
#include "clisdk/cindral/terminal/fd_stream.h"
#include "clisdk/i18n/i18n.h"
#include "lib/base/os_error.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"

namespace tessel::clisdk::terminal {
namespace {

// Carried inside an Error so that IsInputError can recognise the kind without comparing message
// texts.
struct InputErrorDetail : ErrorDetail {
  explicit InputErrorDetail(InputError k) : kind(k) {}
  InputError kind;
};

Error MakeInputError(InputError kind, const char* text) {
  return Error(text, std::make_shared<const InputErrorDetail>(kind));
}

// Base-10 integer with an optional sign, the whole text.
template <class I>
bool ParseInteger(std::string_view s, I* out) {
  // from_chars takes a minus sign but no plus, so the plus is removed here and "+-5" is refused.
  // Unsigned types skip this step and accept no sign at all.
  if constexpr (std::is_signed_v<I>) {
    if (!s.empty() && s[0] == '+') {
      s.remove_prefix(1);
      if (!s.empty() && s[0] == '-') return false;
    }
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
  return ec == std::errc() && p == s.data() + s.size();
}

// from_chars ignores the locale, so the decimal separator is always a point; "inf" and "nan" are
// accepted as numbers.
bool ParseDouble(std::string_view s, double* out) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Supplies the type shown when a prompt with choices gets a non-text destination. A new
// destination kind needs its own branch, or it is reported as *PromptValue.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "*bool";
  else if constexpr (std::is_same_v<T, int8_t>) return "*int8";
  else if constexpr (std::is_same_v<T, int16_t>) return "*int16";
  else if constexpr (std::is_same_v<T, int32_t>) return "*int32";
  else if constexpr (std::is_same_v<T, int64_t>) return "*int64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "*uint8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "*uint16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "*uint32";
  else if constexpr (std::is_same_v<T, uint64_t>) return "*uint64";
  else if constexpr (std::is_same_v<T, float>) return "*float32";
  else if constexpr (std::is_same_v<T, double>) return "*float64";
  else if constexpr (std::is_same_v<T, std::string>) return "*string";
  else return "*PromptValue";
}

// Converts an answer into a value of the same kind as `v`, storing it there.
template <class V>
Status ConvertInto(std::string_view answer, V* v) {
  // *v is written only after a successful parse, so a refused answer leaves the default intact for
  // the next round. Integers are parsed at 64 bits whatever the width of V, and one beyond that
  // range is reported as not a number.
  if constexpr (std::is_same_v<V, bool>) {
    std::string a = lib::text::LowerAscii(answer);
    if (a == "y" || a == "yes") *v = true;
    else if (a == "n" || a == "no") *v = false;
    else return std::unexpected(ErrInputNotBool());
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    int64_t n = 0;
    if (!ParseInteger(answer, &n)) return std::unexpected(ErrInputNotNumber());
    *v = static_cast<V>(n);  // a narrower destination keeps the low-order bits
  } else if constexpr (std::is_integral_v<V>) {
    uint64_t n = 0;
    if (!ParseInteger(answer, &n)) return std::unexpected(ErrInputNotNumber());
    *v = static_cast<V>(n);
  } else if constexpr (std::is_floating_point_v<V>) {
    double d = 0;
    if (!ParseDouble(answer, &d)) return std::unexpected(ErrInputNotFloatNumber());
    *v = static_cast<V>(d);
  } else if constexpr (std::is_same_v<V, std::string>) {
    *v = std::string(answer);
  }
  return Ok();
}

// The retry line of an error: the input errors' own messages, else the error's text.
std::string RetryMessage(const Error& e) {
  // OutOfRange has no branch because only ResolveChoices raises it, and that method prints its own
  // retry line.
  if (IsInputError(e, InputError::Empty)) return i18n::T("Please enter value.");
  if (IsInputError(e, InputError::NotNumber)) return i18n::T("Please enter a valid number.");
  if (IsInputError(e, InputError::NotFloatNumber)) return i18n::T("Please enter a valid floating number.");
  if (IsInputError(e, InputError::NotBool)) return i18n::T("Please enter 'y', 'n', 'yes' or 'no'.");
  return e.message();
}

std::string DefaultText(const PromptValue& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) return "<nil>";
        else if constexpr (std::is_same_v<X, std::string>) return x;
        else if constexpr (std::is_same_v<X, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<X, int8_t> || std::is_same_v<X, uint8_t>) return std::to_string(int(x));
        else return fmt::format("{}", x);
      },
      v);
}

// The value a destination holds, as a variant of the accepted kinds.
PromptValue Current(const std::variant<bool*, int8_t*, int16_t*, int32_t*, int64_t*, uint8_t*, uint16_t*,
                                       uint32_t*, uint64_t*, float*, double*, std::string*, PromptValue*>& d) {
  // Copies the value out, so the prompt text can treat a typed pointer and a PromptValue alike.
  return std::visit(
      [](auto* p) -> PromptValue {
        using P = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<P, PromptValue>) return *p;
        else return PromptValue(*p);
      },
      d);
}

// Interrupt watcher of a password read: the handler only wakes the reader.
int g_interrupt_pipe[2] = {-1, -1};

// Runs in signal context, so it only calls write, and it restores errno because the interrupted
// code may be about to read it.
extern "C" void OnInterrupt(int) {
  int saved = errno;
  if (g_interrupt_pipe[1] >= 0) {
    char c = 1;
    ssize_t ignored = ::write(g_interrupt_pipe[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

[[noreturn]] void EndInterrupted(int fd, const termios& saved) {
  // Terminal settings outlive the process, so echo has to be restored before the exit.
  if (tcsetattr(fd, TCSANOW, &saved) != 0) Output() << OsErrorText(errno) << '\n';
  // _Exit flushes nothing, so pending output is written out here.
  Output().flush();
  ErrOutput().flush();
  std::fflush(nullptr);
  // Status 2 tells an interrupted prompt apart from a failed command; other threads may still
  // run, so no static destructors.
  std::_Exit(2);
}

}  // namespace

const Error& ErrInputEmpty() {
  static const Error e = MakeInputError(InputError::Empty, "input is empty");
  return e;
}
const Error& ErrInputNotNumber() {
  static const Error e = MakeInputError(InputError::NotNumber, "input is not a number");
  return e;
}
const Error& ErrInputNotFloatNumber() {
  static const Error e = MakeInputError(InputError::NotFloatNumber, "input is not a floating point number");
  return e;
}
const Error& ErrInputNotBool() {
  static const Error e = MakeInputError(InputError::NotBool, "input must be 'y', 'n', 'yes' or 'no'");
  return e;
}
const Error& ErrInputOutOfRange() {
  static const Error e = MakeInputError(InputError::OutOfRange, "input is out of range");
  return e;
}

bool IsInputError(const Error& e, InputError kind) {
  const auto* d = e.As<InputErrorDetail>();
  return d && d->kind == kind;
}

// Only pointers to the reader and writer are kept, so both streams must outlive the prompt.
Prompt::Prompt(std::string message, std::vector<std::string> choices, PromptOptions options, std::istream& reader,
               std::ostream& writer)
    : message_(std::move(message)),
      choices_(std::move(choices)),
      options_(std::move(options)),
      reader_(&reader),
      writer_(&writer) {}

Status Prompt::ResolveDestination(Destination dest, bool is_null) {
  // A null pointer still selects an alternative of the variant, so the null test comes separately
  // and before anything dereferences dest.
  if (is_null) return Fail(fmt::format("{} (invalid destination: nil)", message_));
  if (!choices_.empty()) {
    if (!std::holds_alternative<std::string*>(dest)) {
      std::string type = std::visit([](auto* p) { return TypeName<std::remove_pointer_t<decltype(p)>>(); }, dest);
      return Fail(fmt::format("{} (unsupported destination type: {})", message_, type));
    }
    return ResolveChoices(dest);
  }
  return ResolveSingle(dest);
}

Result<std::string> Prompt::SinglePromptText(Destination dest) const {
  // An empty PromptValue names no kind to convert the answer into, so it is refused before
  // anything is asked.
  if (auto* v = std::get_if<PromptValue*>(&dest); v && std::holds_alternative<std::monostate>(**v))
    return Fail(fmt::format("{} (invalid destination: pointer to an interface of an unknown type <nil>)", message_));
  if (options_.HideDefault) return message_;
  PromptValue current = Current(dest);
  // The capital letter marks what an empty answer means: a current value of true shows [Y/n].
  // Other kinds show the value itself, so "Name" holding "bob" becomes "Name (bob)".
  if (const bool* b = std::get_if<bool>(&current)) {
    if (options_.Required) return message_ + " [y/n]";
    return message_ + (*b ? " [Y/n]" : " [y/N]");
  }
  if (options_.Required) return message_;
  return fmt::format("{} ({})", message_, DefaultText(current));
}

Status Prompt::ResolveSingle(Destination dest) {
  auto text = SinglePromptText(dest);
  if (!text) return std::unexpected(text.error());
  for (;;) {
    auto answer = Read(*text);
    if (!answer) return std::unexpected(answer.error());
    Status st = Ok();
    // An empty answer that is not required leaves st at Ok and the destination untouched, which is
    // how the default is accepted. ValidateFunc is not called for it.
    if (answer->empty()) {
      if (options_.Required) st = std::unexpected(ErrInputEmpty());
    } else {
      if (options_.ValidateFunc) st = options_.ValidateFunc(*answer);
      if (st) {
        st = std::visit(
            [&](auto* p) -> Status {
              using P = std::remove_pointer_t<decltype(p)>;
              if constexpr (std::is_same_v<P, PromptValue>) {
                return std::visit(
                    [&](const auto& held) -> Status {
                      using H = std::decay_t<decltype(held)>;
                      if constexpr (std::is_same_v<H, std::monostate>) {
                        return Fail("invalid destination");
                      } else {
                        // The kind held now decides how the answer is parsed, and the new value
                        // has the same kind. Converting into a local first keeps *p unchanged on
                        // failure.
                        H fresh{};
                        if (auto s = ConvertInto(*answer, &fresh); !s) return s;
                        *p = std::move(fresh);
                        return Ok();
                      }
                    },
                    *p);
              } else {
                return ConvertInto(*answer, p);
              }
            },
            dest);
      }
    }
    if (st) return Ok();
    if (options_.NoLoop) return st;
    *writer_ << FailureColor(RetryMessage(st.error())) << '\n';
  }
}

Status Prompt::ResolveChoices(Destination dest) {
  std::string* out = std::get<std::string*>(dest);
  std::string text = message_;
  // Numbering starts at 1. Choices "a" and "b" with "b" as the current value list "1. a" and "2.
  // b", then ask for a number with (2) as the default.
  for (size_t i = 0; i < choices_.size(); ++i) text += fmt::format("\n{}. {}", i + 1, choices_[i]);
  text += i18n::T("\nEnter a number");
  if (!options_.HideDefault && !options_.Required) {
    // Zero means that the current text matches no choice, shown as "()". With duplicate choices
    // the last match is shown.
    size_t current = 0;
    for (size_t i = 0; i < choices_.size(); ++i)
      if (choices_[i] == *out) current = i + 1;
    text += current ? fmt::format(" ({})", current) : std::string(" ()");
  }
  for (;;) {
    auto answer = Read(text);
    if (!answer) return std::unexpected(answer.error());
    Status st = Ok();
    // Stays 0 for an accepted empty answer, and the n > 0 test below then keeps the current text.
    // An answer of 2 stores choices_[1].
    int64_t n = 0;
    if (answer->empty()) {
      if (options_.Required) st = std::unexpected(ErrInputEmpty());
    } else if (!ParseInteger(*answer, &n)) {
      st = std::unexpected(ErrInputNotNumber());
    } else if (n < 1 || n > static_cast<int64_t>(choices_.size())) {
      st = std::unexpected(ErrInputOutOfRange());
    }
    if (st) {
      if (n > 0) *out = choices_[static_cast<size_t>(n - 1)];
      return Ok();
    }
    // Without NoLoop, every refusal gets the same line naming the valid range, whether the answer
    // was empty, not a number or out of range.
    if (options_.NoLoop) return st;
    *writer_ << FailureColor(i18n::T("Please enter a number between 1 to {{.Count}}.",
                                     {{"Count", static_cast<int64_t>(choices_.size())}}))
             << '\n';
  }
}

Result<std::string> Prompt::Read(const std::string& prompt_text) {
  *writer_ << prompt_text << PromptColor(">") << ' ';
  // The prompt does not end in a line feed, so it is flushed to be visible before the read blocks.
  writer_->flush();
  int fd = -1;
  // fd stays -1 unless the reader is an FdStreamBuf on a terminal; the steps below use it as the
  // test for interactive input.
  if (auto* buf = dynamic_cast<FdStreamBuf*>(reader_->rdbuf()); buf && isatty(buf->fd()) == 1) fd = buf->fd();
  Result<std::string> answer;
  if (options_.HideInput) {
    // Hidden input that does not come from a terminal goes through ReadLine and is therefore
    // trimmed, while ReadPassword keeps surrounding spaces. The line feed written afterwards
    // stands in for the Enter key that was not echoed.
    answer = fd >= 0 ? ReadPassword(fd) : ReadLine(*reader_);
    *writer_ << '\n';
  } else {
    answer = ReadLine(*reader_);
    // No terminal echoes piped input, so the answer is written out to keep the output readable.
    // Hidden answers never get here.
    if (fd < 0 && answer) *writer_ << *answer << '\n';
  }
  writer_->flush();
  if (!answer) return Fail(i18n::T("Could not read from input: ") + answer.error().message());
  return answer;
}

Result<std::string> ReadLine(std::istream& in) {
  std::streambuf* buf = in.rdbuf();
  if (!buf) return Fail("no input stream");
  std::string line;
  for (;;) {
    // Works on the buffer directly, taking one byte at a time and stopping at the line feed, so
    // what follows is left for the next prompt.
    auto c = buf->sbumpc();
    if (std::char_traits<char>::eq_int_type(c, std::char_traits<char>::eof())) {
      in.setstate(std::ios::eofbit);
      auto* fdbuf = dynamic_cast<FdStreamBuf*>(buf);
      // End of input and a failed read both arrive as eof; last_error tells them apart.
      if (fdbuf && fdbuf->last_error() != 0) return Fail(OsErrorText(fdbuf->last_error()));
      return Fail("EOF");
    }
    char ch = std::char_traits<char>::to_char_type(c);
    if (ch == '\n') break;
    line += ch;  // bytes are kept as they are, so UTF-8 answers stay intact
  }
  return std::string(lib::text::Trim(line));
}

Result<std::string> ReadPassword(int fd) {
  termios saved{};
  // Fails when fd is not a terminal, before there is anything to undo.
  if (tcgetattr(fd, &saved) != 0) return Fail(OsErrorText(errno));

  int pipe_fds[2];
  // Non-blocking, so the write in the signal handler cannot stall; close-on-exec keeps the pipe
  // out of programs started meanwhile.
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(OsErrorText(errno));
  // The pipe is published before the handler is installed, so the handler finds a valid descriptor
  // from its first call.
  g_interrupt_pipe[0] = pipe_fds[0];
  g_interrupt_pipe[1] = pipe_fds[1];
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Installed before echo is turned off, so an interrupt cannot end the process with the terminal
  // still silent.
  sigaction(SIGINT, &action, &previous);

  // The previous handler comes back first and the globals are cleared before the close, so
  // OnInterrupt does not write to a closed descriptor.
  auto stop_watching = [&] {
    sigaction(SIGINT, &previous, nullptr);
    g_interrupt_pipe[0] = g_interrupt_pipe[1] = -1;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  };

  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON leaves line editing such as backspace to the terminal, ISIG turns Ctrl-C into SIGINT,
  // and ICRNL turns the Enter key's carriage return into the line feed that ends the loop.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
    // Saved first, because the calls in stop_watching can change errno.
    int err = errno;
    stop_watching();
    return Fail(OsErrorText(err));
  }

  std::string line;
  Result<std::string> result;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {pipe_fds[0], POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      // SIGINT itself interrupts poll; the next round then finds the handler's byte in the pipe.
      if (errno == EINTR) continue;
      result = Fail(OsErrorText(errno));
      break;
    }
    // Checked before the input, so an interrupt wins over typed bytes still waiting. This call
    // does not return.
    if (fds[1].revents & POLLIN) EndInterrupted(fd, saved);
    // Hang-up and error also go on to read, which turns them into an end of input or an errno.
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') {
        result = std::move(line);
        break;
      }
      line += c;
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // End of input before a line feed is a failure, and the part already typed is dropped.
    result = Fail(n == 0 ? "EOF" : OsErrorText(errno));
    break;
  }
  // The terminal is restored while OnInterrupt is still installed; the other order would let the
  // previous SIGINT action end the process with echo off.
  tcsetattr(fd, TCSANOW, &saved);
  stop_watching();
  return result;
}

}  // namespace tessel::clisdk::terminal
