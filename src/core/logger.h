#pragma once
// The process-wide logger of the HTTP core. Messages reach it already formatted; the format
// helpers below check the level first so that disabled levels cost no formatting.
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tessel::core {

enum class LogLevel : int { None = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };
inline constexpr LogLevel LevelNone = LogLevel::None;
inline constexpr LogLevel LevelError = LogLevel::Error;
inline constexpr LogLevel LevelWarn = LogLevel::Warn;
inline constexpr LogLevel LevelInfo = LogLevel::Info;
inline constexpr LogLevel LevelDebug = LogLevel::Debug;

// A line writer: prefix, then the local date and time when the flags ask, then the message,
// ended by a line break when it has none.
class LineWriter {
 public:
  enum Flags : int { kDate = 1, kTime = 2, kStandard = kDate | kTime };
  using Sink = std::function<void(std::string_view)>;

  LineWriter(std::FILE* out, std::string prefix = {}, int flags = kStandard);
  LineWriter(Sink sink, std::string prefix = {}, int flags = kStandard);

  void Output(std::string_view message);

 private:
  std::mutex mu_;
  std::FILE* out_ = nullptr;
  Sink sink_;
  std::string prefix_;
  int flags_;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  virtual void Info(std::string_view message) = 0;
  virtual bool IsLogLevelEnabled(LogLevel level) const = 0;
  virtual void Log(LogLevel level, std::string_view message) = 0;
  virtual void SetLogLevel(LogLevel level) = 0;
  virtual void Warn(std::string_view message) = 0;
};

class SDKLoggerImpl : public Logger {
 public:
  SDKLoggerImpl(LogLevel level, std::shared_ptr<LineWriter> info_logger, std::shared_ptr<LineWriter> error_logger);

  void Debug(std::string_view message) override;
  void Error(std::string_view message) override;
  LogLevel GetLogLevel() const override;
  void Info(std::string_view message) override;
  bool IsLogLevelEnabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view message) override;
  void SetLogLevel(LogLevel level) override;
  void Warn(std::string_view message) override;

 private:
  LineWriter& InfoWriter();
  LineWriter& ErrorWriter();

  std::atomic<int> level_;
  std::shared_ptr<LineWriter> info_;
  std::shared_ptr<LineWriter> error_;
  std::once_flag info_once_;
  std::once_flag error_once_;
};

std::shared_ptr<SDKLoggerImpl> NewLogger(LogLevel level, std::shared_ptr<LineWriter> info_logger = nullptr,
                                         std::shared_ptr<LineWriter> error_logger = nullptr);

// A logger that writes nothing at any level (the logger of a context that carries none).
std::shared_ptr<Logger> DiscardLogger();
// A logger that hands every line of `parent` on with "<name>: " in front (a named child).
std::shared_ptr<Logger> NamedLogger(std::shared_ptr<Logger> parent, std::string name);

// The process-wide logger; at start an SDKLoggerImpl at level Error without line writers.
std::shared_ptr<Logger> GetLogger();
void SetLogger(std::shared_ptr<Logger> logger);
void SetLoggingLevel(LogLevel level);
bool IsLogLevelEnabled(LogLevel level);

template <class... A>
void LogAt(LogLevel level, fmt::format_string<A...> f, A&&... args) {
  auto logger = GetLogger();
  if (logger && logger->IsLogLevelEnabled(level)) logger->Log(level, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void LogDebug(fmt::format_string<A...> f, A&&... args) {
  auto logger = GetLogger();
  if (logger && logger->IsLogLevelEnabled(LevelDebug)) logger->Debug(fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void LogInfo(fmt::format_string<A...> f, A&&... args) {
  auto logger = GetLogger();
  if (logger && logger->IsLogLevelEnabled(LevelInfo)) logger->Info(fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void LogWarn(fmt::format_string<A...> f, A&&... args) {
  auto logger = GetLogger();
  if (logger && logger->IsLogLevelEnabled(LevelWarn)) logger->Warn(fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void LogError(fmt::format_string<A...> f, A&&... args) {
  auto logger = GetLogger();
  if (logger && logger->IsLogLevelEnabled(LevelError)) logger->Error(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace tessel::core
