#pragma once
// Logging switches and the logger of the object-storage client.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

namespace tessel::core {
class LineWriter;
}

namespace tessel::objstore::sorvane {

// A bit set; an unset level counts as LogLevelOff.
using LogLevelType = uint32_t;
inline constexpr LogLevelType LogLevelOff = 0;
inline constexpr LogLevelType LogLevelDebug = 0x1000;
inline constexpr LogLevelType LogLevelDebugSigning = 0x1001;
inline constexpr LogLevelType LogLevelDebugHTTPBody = 0x1002;
inline constexpr LogLevelType LogLevelDebugRetries = 0x1004;
inline constexpr LogLevelType LogLevelDebugErrors = 0x1008;
inline constexpr LogLevelType LogLevelDebugDeprecated = 0x1020;

// A level for the LogLevel field.
inline std::optional<LogLevelType> LogLevel(LogLevelType v) { return v; }
inline LogLevelType Value(const std::optional<LogLevelType>& l) { return l.value_or(LogLevelOff); }
// Every bit of v is set in the level.
inline bool Matches(const std::optional<LogLevelType>& l, LogLevelType v) { return (Value(l) & v) == v; }
inline bool AtLeast(const std::optional<LogLevelType>& l, LogLevelType v) { return Value(l) >= v; }

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(std::span<const std::string> values) = 0;
};

// Logs values of any kind, each in its plain text form.
template <class... A>
void Log(Logger& logger, const A&... values) {
  std::string texts[] = {fmt::format("{}", values)...};
  logger.Log(texts);
}

class LoggerFunc : public Logger {
 public:
  using Fn = std::function<void(std::span<const std::string>)>;
  explicit LoggerFunc(Fn fn) : fn_(std::move(fn)) {}
  void Log(std::span<const std::string> values) override { fn_(values); }

 private:
  Fn fn_;
};

// Values joined by blanks, one line each, after the local date and time. Without a writer the
// lines go to standard error, never to standard output, which carries results and downloads.
std::shared_ptr<Logger> NewDefaultLogger(std::shared_ptr<core::LineWriter> writer = nullptr);

}  // namespace tessel::objstore::sorvane
