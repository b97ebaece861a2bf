// The printer of a followed run: standard output one block at a time, service text escaped in
// blocks as it is written.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "lib/io/stdio.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/pipelines/follow-parts.h"
#include "plugin/commands/veljob/pipelines/pipeline-follow.h"
#include "utils/extended_utils.h"

namespace tessel::plugin::commands::veljob {

using namespace follower;

Printer& Printer::Out() {
  static Printer printer;
  return printer;
}

namespace {
// Standard output failed: its first failed write, as Print and FlushOut note it. An atomic read
// (utils::OutputLost also asks the stream, whose lock a write blocked on a full pipe holds): the
// printer looks at it under its own lock, where nothing may wait.
bool OutputFailed() { return lib::io::OutError() != 0; }
}  // namespace

// The size of the blocks service text is escaped in as it is written.
constexpr size_t kEscapeBlock = size_t{64} << 10;

bool Printer::Write(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& pieces, size_t escaped) {
  writing_ = true;
  lock.unlock();
  bool ok = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (!ok || piece.empty()) continue;
    ok = i == escaped ? EscapeInBlocks(piece, kEscapeBlock, [](std::string_view t) { return lib::io::Print(t); })
                      : lib::io::Print(piece);
  }
  lock.lock();
  writing_ = false;
  if (!ok) FailLocked();
  cv_.notify_all();
  return ok;
}

void Printer::FailLocked() {
  for (const Item& i : queue_)
    if (i.waiter) i.waiter->notify_all();
  cv_.notify_all();
}

bool Printer::Put(std::string block) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(block));
  return Put(std::move(pieces));
}

bool Printer::Put(std::vector<std::string> pieces) { return Put(std::move(pieces), std::string::npos); }

bool Printer::Put(std::vector<std::string> pieces, size_t escaped, size_t handed) {
  std::unique_lock lock(mu_);
  // Taken over under the same lock as it is queued: the backlog never reads as empty between.
  on_way_ -= std::min(on_way_, handed);
  if (OutputFailed()) return false;
  if (running_) {
    for (const std::string& p : pieces) queued_ += p.size();
    queue_.push_back({std::move(pieces), 0, escaped});
    cv_.notify_all();
    return true;
  }
  GetSettings().clock->WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ == 0 && !writing_; });
  return !OutputFailed() && Write(lock, pieces, escaped);
}

bool Printer::failed() const {
  std::lock_guard lock(mu_);
  return OutputFailed();
}

void Printer::Fail() {
  std::lock_guard lock(mu_);
  FailLocked();
}

bool Printer::Flush() {
  std::unique_lock lock(mu_);
  if (OutputFailed() || running_) return !OutputFailed();
  GetSettings().clock->WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ == 0 && !writing_; });
  return lib::io::FlushOut();
}

size_t Printer::queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

void Printer::Handed(size_t bytes) {
  std::lock_guard lock(mu_);
  on_way_ += bytes;
}

bool Printer::AwaitQueuedAtMost(size_t bytes, std::stop_token stop) {
  std::unique_lock lock(mu_);
  return GetSettings().clock->WaitUntil(cv_, lock, stop, utils::Clock::kNever,
                                        [&] { return queued_ + on_way_ <= bytes || OutputFailed() || !running_; });
}

void Printer::Run() {
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(mu_);
  for (;;) {
    clock.WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) return;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    if (item.turn != 0) {
      turn_ = item.turn;
      // Only the thread whose turn it is wakes; the others wait on for theirs.
      if (item.waiter) item.waiter->notify_all();
      clock.WaitUntil(cv_, lock, {}, utils::Clock::kNever, [&] { return turn_ != item.turn; });
      continue;
    }
    size_t bytes = 0;
    for (const std::string& p : item.pieces) bytes += p.size();
    if (!OutputFailed()) (void)Write(lock, item.pieces, item.escaped);
    queued_ -= bytes;
    cv_.notify_all();
  }
}

Printer::Turn::Turn(std::stop_token stop) {
  Printer& p = Out();
  utils::Clock& clock = *GetSettings().clock;
  std::unique_lock lock(p.mu_);
  if (OutputFailed()) return;
  id_ = ++p.next_turn_;
  if (p.running_) {
    std::condition_variable_any mine;
    p.queue_.push_back({{}, id_, std::string::npos, &mine});
    p.cv_.notify_all();
    clock.WaitUntil(mine, lock, stop, utils::Clock::kNever, [&] { return p.turn_ == id_ || OutputFailed(); });
    if (p.turn_ != id_) {
      // Not reached yet: the place is given up.
      std::erase_if(p.queue_, [&](const Item& i) { return i.turn == id_; });
      return;
    }
  } else {
    if (!clock.WaitUntil(p.cv_, lock, stop, utils::Clock::kNever, [&] { return (p.turn_ == 0 && !p.writing_) || OutputFailed(); }) ||
        OutputFailed())
      return;
    p.turn_ = id_;
  }
  held_ = !OutputFailed();
  if (!held_) p.turn_ = 0;
}

Printer::Turn::~Turn() {
  if (id_ == 0) return;
  Printer& p = Out();
  {
    std::lock_guard lock(p.mu_);
    if (p.turn_ != id_) return;
    p.turn_ = 0;
  }
  p.cv_.notify_all();
}

PrinterTask::PrinterTask() {
  Printer& p = Printer::Out();
  {
    std::lock_guard lock(p.mu_);
    p.running_ = true;
    p.stopping_ = false;
    // What an earlier follow counted on its way and never handed over (its queue dropped).
    p.on_way_ = 0;
    // What was printed before (the run's id) tells whether anybody reads.
    (void)lib::io::FlushOut();
  }
  thread_ = std::jthread([&p] { p.Run(); });
}

PrinterTask::~PrinterTask() {
  Printer& p = Printer::Out();
  {
    std::lock_guard lock(p.mu_);
    p.stopping_ = true;
  }
  p.cv_.notify_all();
  thread_.join();
  std::lock_guard lock(p.mu_);
  p.running_ = false;
  p.stopping_ = false;
  p.on_way_ = 0;
}

bool PrintWhole(std::string_view text) { return Printer::Out().Put(std::string(text)); }

namespace follower {

// The length of `text` without a UTF-8 sequence cut at its end, as lib/text's decoder tells
// it: such a sequence waits for the next block, so escaping sees each character whole.
size_t WholeSequences(std::string_view text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    size_t len = 0;
    if (lib::text::DecodeAt(text, n - back, &len) >= 0 && len == back) return n;
    // The tail completed with continuation bytes: a sequence that needs more than is there. A
    // lead alone takes the least second byte it allows (F0 0x90, E0 0xA0), or it reads as no
    // UTF-8 and its character is cut.
    for (char second : {'\x80', '\x90', '\xa0'}) {
      char tail[4] = {'\x80', second, '\x80', '\x80'};
      for (size_t i = 0; i < back; ++i) tail[i] = text[n - back + i];
      if (lib::text::DecodeAt(std::string_view(tail, 4), 0, &len) >= 0 && len > back) return n - back;
      if (back > 1) break;
    }
  }
  return n;
}

}  // namespace follower

bool EscapeInBlocks(std::string_view text, size_t block, const std::function<bool(std::string_view)>& out) {
  block = std::max<size_t>(block, 4);
  while (!text.empty()) {
    size_t n = std::min(block, text.size());
    // A character cut at the block's end goes with the next block (a block of one cut
    // character, not UTF-8 as a whole, goes as it is).
    if (n < text.size()) n = std::max<size_t>(WholeSequences(text.substr(0, n)), 1);
    if (!out(utils::Escaped(text.substr(0, n)))) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace tessel::plugin::commands::veljob
