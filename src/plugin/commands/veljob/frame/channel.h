#pragma once
// A bounded queue between tasks. Capacity 0 is a hand-off: a send ends once a receiver took the
// value. close() is a broadcast: values already queued are still received, then every receiver,
// now or later, sees kClosed. Every blocking call ends by its stop token or its deadline.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <stop_token>
#include <utility>

#include "plugin/commands/veljob/frame/clock.h"

namespace tessel::plugin::commands::veljob::utils {

enum class ChannelStatus { kOk, kClosed, kStopped, kTimedOut };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity, Clock& clock = SteadyClock()) : capacity_(capacity), clock_(clock) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // kOk once the value is queued (capacity 0: taken); a closed channel takes nothing.
  ChannelStatus send(T value, std::stop_token stop = {}, Clock::time_point deadline = Clock::kNever) {
    std::unique_lock lock(mu_);
    bool room = clock_.WaitUntil(cv_, lock, stop, deadline,
                                 [&] { return closed_ || capacity_ == 0 || queue_.size() < capacity_; });
    if (closed_) return ChannelStatus::kClosed;
    if (!room) return Ended(stop);
    uint64_t ticket = sent_++;
    queue_.push_back({ticket, std::move(value)});
    cv_.notify_all();
    if (capacity_ > 0) return ChannelStatus::kOk;
    // a hand-off waits for its receiver, and takes its value back when none came
    clock_.WaitUntil(cv_, lock, stop, deadline, [&] { return taken_ > ticket || closed_; });
    if (taken_ > ticket) return ChannelStatus::kOk;
    std::erase_if(queue_, [&](const Item& i) { return i.ticket == ticket; });
    return closed_ ? ChannelStatus::kClosed : Ended(stop);
  }

  std::expected<T, ChannelStatus> receive(std::stop_token stop = {}, Clock::time_point deadline = Clock::kNever) {
    std::unique_lock lock(mu_);
    clock_.WaitUntil(cv_, lock, stop, deadline, [&] { return !queue_.empty() || closed_; });
    if (!queue_.empty()) return Take();
    if (closed_) return std::unexpected(ChannelStatus::kClosed);
    return std::unexpected(Ended(stop));
  }

  // Without waiting: a queued value (or a waiting hand-off), else kClosed or kTimedOut.
  std::expected<T, ChannelStatus> try_receive() {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) return Take();
    return std::unexpected(closed_ ? ChannelStatus::kClosed : ChannelStatus::kTimedOut);
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Item {
    uint64_t ticket;
    T value;
  };

  T Take() {
    // tickets are taken in order: a hand-off is done once `taken_` passed its ticket
    Item item = std::move(queue_.front());
    queue_.pop_front();
    taken_ = item.ticket + 1;
    cv_.notify_all();
    return std::move(item.value);
  }
  static ChannelStatus Ended(const std::stop_token& stop) {
    return stop.stop_requested() ? ChannelStatus::kStopped : ChannelStatus::kTimedOut;
  }

  const std::size_t capacity_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Item> queue_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace tessel::plugin::commands::veljob::utils
