#pragma once
// The progress bar of transfers: bytes so far (and of the total when known), the bar, the
// percentage, the speed and "ETA <time>", redrawn in place on standard error from a task of
// its own. Nothing is drawn when standard error is not a terminal.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/io.h"

namespace tessel::utils {

struct ProgressSettings {
  std::chrono::milliseconds interval{500};
  // Where the bar is drawn; null: standard error.
  std::ostream* out = nullptr;
  // Overrides the terminal test of standard error (tests draw into a buffer).
  std::optional<bool> draw;
  int bar_width = 40;
  std::function<std::chrono::steady_clock::time_point()> now;
};
ProgressSettings& GetProgressSettings();

// "512 B", "1.50 KiB", "3.00 MiB", ...
std::string FormatBytes(int64_t bytes);
// "1h2m3s", "4m5s", "6s".
std::string FormatETA(std::chrono::seconds remaining);

class ProgressBar {
 public:
  // total < 0: unknown. Starts drawing at once.
  explicit ProgressBar(int64_t total);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Add(int64_t n) { current_.fetch_add(n, std::memory_order_relaxed); }
  int64_t current() const { return current_.load(std::memory_order_relaxed); }
  // Draws the last state and ends the line; later calls do nothing.
  void Finish();
  // The line as drawn now (without the carriage return).
  std::string Render() const;

 private:
  void Loop();
  void Draw();

  const int64_t total_;
  std::atomic<int64_t> current_{0};
  std::chrono::steady_clock::time_point start_;
  std::ostream* out_ = nullptr;
  bool draw_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool finished_ = false;
  std::size_t last_width_ = 0;
  std::thread thread_;
};

// A stream that moves a bar by the bytes read through it; Close finishes the bar and closes
// the wrapped stream.
class ProgressReader : public core::Reader {
 public:
  ProgressReader(std::shared_ptr<core::Reader> inner, int64_t size);
  ~ProgressReader() override;
  Result<size_t> Read(char* buf, size_t n) override;
  void Close() override;
  std::optional<int64_t> Size() const override { return inner_->Size(); }
  std::string Name() const override { return inner_->Name(); }
  const ProgressBar& bar() const { return *bar_; }

 private:
  std::shared_ptr<core::Reader> inner_;
  std::unique_ptr<ProgressBar> bar_;
  bool closed_ = false;
};

}  // namespace tessel::utils
