/*
 * Draws a transfer's progress on one terminal line from a background thread while the transferring
 * thread adds bytes to an atomic counter. ProgressReader feeds that counter from its reads, and
 * ProgressBar renders it at each interval. The mutex guards the stop flags and the drawing of the
 * line, not the counter. Finish has to stop and join the thread before the last line is written,
 * and both destructors lead to it.
 */
#include "utils/progress.h"

#include <unistd.h>

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "lib/io/stdio.h"

namespace tessel::utils {
namespace {

std::chrono::steady_clock::time_point Now() {
  const auto& s = GetProgressSettings();
  return s.now ? s.now() : std::chrono::steady_clock::now();
}

}  // namespace

ProgressSettings& GetProgressSettings() {
  // Shared by all bars and read without a lock: the interval once when a drawing thread starts,
  // the width and the clock at each drawing. Changes therefore belong before a bar is built.
  static ProgressSettings settings;
  return settings;
}

std::string FormatBytes(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = static_cast<double>(bytes);
  int unit = -1;
  // 1536 is divided once and gives "1.50 KiB". The largest int64_t is just under 8 EiB, so the
  // last unit is enough.
  while (v >= 1024 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

std::string FormatETA(std::chrono::seconds remaining) {
  const int64_t total = std::max<int64_t>(0, remaining.count());
  // 3725 seconds give h = 1, m = 125 / 60 = 2 and s = 5, so "1h2m5s".
  const int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
  if (m > 0) return fmt::format("{}m{}s", m, s);
  return fmt::format("{}s", s);
}

ProgressBar::ProgressBar(int64_t total) : total_(total), start_(Now()) {
  const auto& s = GetProgressSettings();
  out_ = s.out ? s.out : &lib::io::Cerr();
  draw_ = s.draw.value_or(::isatty(STDERR_FILENO) == 1);
  if (draw_) {
    Draw();
    // Started last, because Loop draws through `out_` and the start time, which must be set by
    // then.
    thread_ = std::thread([this] { Loop(); });
  }
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Loop() {
  const auto interval = GetProgressSettings().interval;
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (cv_.wait_for(lock, interval, [this] { return stop_; })) break;
    // Draw locks `mu_` itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    Draw();
    lock.lock();
  }
}

void ProgressBar::Finish() {
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    stop_ = true;
  }
  cv_.notify_all();
  // Joined with `mu_` released, since Loop needs it to wake up and see `stop_`. After the join no
  // other drawing can land behind the final line and its newline.
  if (thread_.joinable()) thread_.join();
  if (draw_) {
    Draw();
    *out_ << '\n';
    out_->flush();
  }
}

std::string ProgressBar::Render() const {
  const int64_t cur = current();
  const double elapsed = std::chrono::duration<double>(Now() - start_).count();
  const double speed = elapsed > 0 ? static_cast<double>(cur) / elapsed : 0;
  const int width = std::max(1, GetProgressSettings().bar_width);
  std::string bar(static_cast<size_t>(width), '-');
  std::string line;
  if (total_ >= 0) {
    // A total of 0 counts as complete, which avoids dividing by zero; more bytes than announced
    // stay at 100%.
    const double ratio = total_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(cur) / static_cast<double>(total_));
    // With 50 of 200 bytes and a width of 40, the ratio 0.25 fills 10 cells and '>' goes to index
    // 10. A full bar has no cell left for the '>'.
    const int filled = static_cast<int>(ratio * width);
    std::fill_n(bar.begin(), filled, '=');
    if (filled < width) bar[static_cast<size_t>(filled)] = '>';
    std::string eta = "ETA -";
    if (speed > 0 && cur < total_) {
      // The speed is the average since the start: 100 bytes left at 20 bytes per second give "ETA
      // 5s".
      eta = "ETA " + FormatETA(std::chrono::seconds(static_cast<int64_t>(static_cast<double>(total_ - cur) / speed)));
    } else if (cur >= total_) {
      eta = "ETA " + FormatETA(std::chrono::seconds(0));
    }
    line = fmt::format("{} / {} [{}] {:.2f}% {}/s {}", FormatBytes(cur), FormatBytes(total_), bar, ratio * 100,
                       FormatBytes(static_cast<int64_t>(speed)), eta);
  } else {
    // Unknown total: a marker sweeping over the bar.
    const int pos = static_cast<int>(static_cast<int64_t>(elapsed * 2) % width);
    bar[static_cast<size_t>(pos)] = '=';
    line = fmt::format("{} [{}] {}/s", FormatBytes(cur), bar, FormatBytes(static_cast<int64_t>(speed)));
  }
  return line;
}

void ProgressBar::Draw() {
  std::string line = Render();
  std::lock_guard lock(mu_);
  const size_t width = line.size();
  // Spaces cover the tail of a longer earlier line: after 60 characters, a line of 55 gets 5
  // spaces.
  if (width < last_width_) line.append(last_width_ - width, ' ');
  last_width_ = width;
  *out_ << '\r' << line;
  out_->flush();
}

ProgressReader::ProgressReader(std::shared_ptr<core::Reader> inner, int64_t size)
    : inner_(std::move(inner)), bar_(std::make_unique<ProgressBar>(size)) {}

ProgressReader::~ProgressReader() { Close(); }

Result<size_t> ProgressReader::Read(char* buf, size_t n) {
  auto got = inner_->Read(buf, n);
  if (got && *got > 0) bar_->Add(static_cast<int64_t>(*got));
  return got;
}

void ProgressReader::Close() {
  // The destructor calls Close again after an explicit one; the flag keeps the wrapped stream from
  // being closed twice.
  if (closed_) return;
  closed_ = true;
  bar_->Finish();
  inner_->Close();
}

}  // namespace tessel::utils
