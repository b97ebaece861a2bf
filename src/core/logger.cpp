/*
 * Turns messages into finished lines and writes them to a stream or a callback. A levelled logger
 * drops what its level shuts out and sends errors to one writer and the rest to another; two
 * wrappers share its interface, one silent and one that puts a name in front. The process-wide
 * logger sits in an atomic slot, so it can be swapped while other threads log.
 */
#include "core/logger.h"

#include <ctime>

namespace tessel::core {

LineWriter::LineWriter(std::FILE* out, std::string prefix, int flags)
    : out_(out), prefix_(std::move(prefix)), flags_(flags) {}
LineWriter::LineWriter(Sink sink, std::string prefix, int flags)
    : sink_(std::move(sink)), prefix_(std::move(prefix)), flags_(flags) {}

// The line is built before the lock, which covers only the write. A sink wins over the stream, and
// with neither the line is dropped. The sink runs with mu_ held, so it must not log through this
// same writer.
void LineWriter::Output(std::string_view message) {
  std::string line = prefix_;
  if (flags_ & (kDate | kTime)) {
    std::time_t now = std::time(nullptr);
    // A local tm, since threads reach this point without the lock and localtime would share one
    // buffer.
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    if (flags_ & kDate) {
      std::strftime(buf, sizeof buf, "%Y/%m/%d ", &tm);
      line += buf;
    }
    if (flags_ & kTime) {
      std::strftime(buf, sizeof buf, "%H:%M:%S ", &tm);
      line += buf;
    }
  }
  line += message;
  // With prefix "app " and kTime alone, "hi" becomes "app 14:05:09 hi" and a line break.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(line);
  } else if (out_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
}

SDKLoggerImpl::SDKLoggerImpl(LogLevel level, std::shared_ptr<LineWriter> info_logger,
                             std::shared_ptr<LineWriter> error_logger)
    : level_(static_cast<int>(level)), info_(std::move(info_logger)), error_(std::move(error_logger)) {}

// The stdout writer is made on first use, and only if none was given; call_once lets threads race
// here and still share one writer.
LineWriter& SDKLoggerImpl::InfoWriter() {
  std::call_once(info_once_, [this] {
    if (!info_) info_ = std::make_shared<LineWriter>(stdout);
  });
  return *info_;
}

LineWriter& SDKLoggerImpl::ErrorWriter() {
  std::call_once(error_once_, [this] {
    if (!error_) error_ = std::make_shared<LineWriter>(stderr);
  });
  return *error_;
}

void SDKLoggerImpl::Log(LogLevel level, std::string_view message) {
  if (!IsLogLevelEnabled(level)) return;
  // Only LevelError goes to the error writer; warnings go with info and debug lines.
  if (level == LevelError)
    ErrorWriter().Output(message);
  else
    InfoWriter().Output(message);
}

// The tag is added here, so a direct call to Log writes none.
void SDKLoggerImpl::Debug(std::string_view message) { Log(LevelDebug, "[Debug] " + std::string(message)); }
void SDKLoggerImpl::Info(std::string_view message) { Log(LevelInfo, "[Info] " + std::string(message)); }
void SDKLoggerImpl::Warn(std::string_view message) { Log(LevelWarn, "[Warn] " + std::string(message)); }
void SDKLoggerImpl::Error(std::string_view message) { Log(LevelError, "[Error] " + std::string(message)); }
LogLevel SDKLoggerImpl::GetLogLevel() const { return static_cast<LogLevel>(level_.load()); }
void SDKLoggerImpl::SetLogLevel(LogLevel level) { level_.store(static_cast<int>(level)); }
bool SDKLoggerImpl::IsLogLevelEnabled(LogLevel level) const {
  // A higher number lets more through: at Warn (2), Error (1) and Warn pass while Info (3) does
  // not.
  return level_.load() >= static_cast<int>(level);
}

std::shared_ptr<SDKLoggerImpl> NewLogger(LogLevel level, std::shared_ptr<LineWriter> info_logger,
                                         std::shared_ptr<LineWriter> error_logger) {
  return std::make_shared<SDKLoggerImpl>(level, std::move(info_logger), std::move(error_logger));
}

namespace {

// Reports each level as disabled, so the format helpers skip formatting too. It holds no state,
// which lets one instance serve all callers.
class Discard : public Logger {
 public:
  void Debug(std::string_view) override {}
  void Error(std::string_view) override {}
  LogLevel GetLogLevel() const override { return LevelNone; }
  void Info(std::string_view) override {}
  bool IsLogLevelEnabled(LogLevel) const override { return false; }
  void Log(LogLevel, std::string_view) override {}
  void SetLogLevel(LogLevel) override {}
  void Warn(std::string_view) override {}
};

// Has no level of its own: setting it changes the parent, and so its other children. Names nest
// outermost first: "b" under "a" turns "m" into "a: b: m".
class Named : public Logger {
 public:
  Named(std::shared_ptr<Logger> parent, std::string name) : parent_(std::move(parent)), prefix_(std::move(name) + ": ") {}
  void Debug(std::string_view m) override { parent_->Debug(prefix_ + std::string(m)); }
  void Error(std::string_view m) override { parent_->Error(prefix_ + std::string(m)); }
  LogLevel GetLogLevel() const override { return parent_->GetLogLevel(); }
  void Info(std::string_view m) override { parent_->Info(prefix_ + std::string(m)); }
  bool IsLogLevelEnabled(LogLevel level) const override { return parent_->IsLogLevelEnabled(level); }
  void Log(LogLevel level, std::string_view m) override { parent_->Log(level, prefix_ + std::string(m)); }
  void SetLogLevel(LogLevel level) override { parent_->SetLogLevel(level); }
  void Warn(std::string_view m) override { parent_->Warn(prefix_ + std::string(m)); }

 private:
  std::shared_ptr<Logger> parent_;
  std::string prefix_;
};

}  // namespace

std::shared_ptr<Logger> DiscardLogger() {
  static const auto discard = std::make_shared<Discard>();
  return discard;
}

std::shared_ptr<Logger> NamedLogger(std::shared_ptr<Logger> parent, std::string name) {
  // Named calls its parent without a check, so a null one must not reach it; the name is dropped.
  if (!parent) return DiscardLogger();
  return std::make_shared<Named>(std::move(parent), std::move(name));
}

namespace {
std::atomic<std::shared_ptr<Logger>>& Slot() {
  // Made on first use and never deleted, so that destructors run at exit can still log.
  static auto* slot = new std::atomic<std::shared_ptr<Logger>>(NewLogger(LevelError));
  return *slot;
}
}  // namespace

std::shared_ptr<Logger> GetLogger() { return Slot().load(); }
// A null logger turns the format helpers off. Callers that already loaded the old one keep it
// alive until they let go.
void SetLogger(std::shared_ptr<Logger> logger) { Slot().store(std::move(logger)); }
void SetLoggingLevel(LogLevel level) {
  // Changes the logger now in the slot; one set later brings its own level.
  if (auto l = GetLogger()) l->SetLogLevel(level);
}
bool IsLogLevelEnabled(LogLevel level) {
  // Loaded once, so the null test and the call see the same logger.
  auto l = GetLogger();
  return l && l->IsLogLevelEnabled(level);
}

}  // namespace tessel::core
