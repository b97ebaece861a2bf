#pragma once
// A prompt asks for one value, or for one of a numbered list of choices, and stores the
// answer in a typed destination whose current value is shown as the default. Wrong answers
// are reported and asked again unless NoLoop is set; hidden answers are read with echo off.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace tessel::clisdk::terminal {

struct PromptOptions {
  bool Required = false;     // an empty answer is refused (a yes/no prompt shows " [y/n]")
  bool HideInput = false;    // read with echo off when the input is a terminal
  bool HideDefault = false;  // the current value is not shown
  bool NoLoop = false;       // a wrong answer ends the prompt with its error
  // Checks a non-empty answer of a single-value prompt before conversion.
  std::function<Status(std::string_view)> ValidateFunc;
};

// The input errors; each is one process-wide value, recognised with IsInputError.
enum class InputError { Empty, NotNumber, NotFloatNumber, NotBool, OutOfRange };
const Error& ErrInputEmpty();           // "input is empty"
const Error& ErrInputNotNumber();       // "input is not a number"
const Error& ErrInputNotFloatNumber();  // "input is not a floating point number"
const Error& ErrInputNotBool();         // "input must be 'y', 'n', 'yes' or 'no'"
const Error& ErrInputOutOfRange();      // "input is out of range"
bool IsInputError(const Error& e, InputError kind);

// A destination that holds a value of one of the accepted kinds (or nothing, which is refused).
using PromptValue = std::variant<std::monostate, bool, int8_t, int16_t, int32_t, int64_t, uint8_t, uint16_t,
                                 uint32_t, uint64_t, float, double, std::string>;

class Prompt {
 public:
  Prompt(std::string message, std::vector<std::string> choices, PromptOptions options, std::istream& reader,
         std::ostream& writer);

  // Asks until an acceptable answer is stored in *dest (or the prompt fails). A prompt with
  // choices accepts only a text destination.
  template <class T>
  Status Resolve(T* dest);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& choices() const { return choices_; }
  const PromptOptions& options() const { return options_; }

 private:
  using Destination = std::variant<bool*, int8_t*, int16_t*, int32_t*, int64_t*, uint8_t*, uint16_t*, uint32_t*,
                                   uint64_t*, float*, double*, std::string*, PromptValue*>;

  template <class T>
  static constexpr bool kAccepted =
      std::is_same_v<T, bool> || std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
      std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint8_t> ||
      std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> ||
      std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
      std::is_same_v<T, PromptValue>;

  Status ResolveDestination(Destination dest, bool is_null);
  Status ResolveSingle(Destination dest);
  Status ResolveChoices(Destination dest);
  Result<std::string> SinglePromptText(Destination dest) const;
  Result<std::string> Read(const std::string& prompt_text);

  std::string message_;
  std::vector<std::string> choices_;
  PromptOptions options_;
  std::istream* reader_;
  std::ostream* writer_;
};

template <class T>
Status Prompt::Resolve(T* dest) {
  static_assert(kAccepted<T>,
                "a prompt stores into bool, a signed or unsigned integer of 8 to 64 bits, float, double, "
                "std::string or PromptValue");
  return ResolveDestination(Destination(dest), dest == nullptr);
}

// Reads a line: bytes up to a line feed, trimmed of white space; end of input before the
// line feed fails ("EOF") and the partial line is dropped.
Result<std::string> ReadLine(std::istream& in);
// Reads one line from the terminal with echo off, the bytes unchanged. An interrupt while
// reading restores the terminal and ends the process with exit status 1.
Result<std::string> ReadPassword(int fd);

}  // namespace tessel::clisdk::terminal
