#pragma once
// A reader-writer lock for data read on every request and written rarely: each reader counts
// itself in one of several counters, chosen by its thread and each on a cache line of its own,
// so readers on different cores do not contend on one shared word. A writer shuts the door,
// waits until every counter is zero, and has the data alone.
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

namespace tessel::objstore::readmostly {

class Mutex {
 public:
  // A shared hold unless a writer holds or waits for the lock; never blocks.
  bool try_lock_shared() {
    auto& slot = Slot();
    slot.n.fetch_add(1, std::memory_order_seq_cst);
    if (writer_.load(std::memory_order_seq_cst)) {
      slot.n.fetch_sub(1, std::memory_order_release);
      return false;
    }
    return true;
  }
  // A shared hold, waiting for a writer to finish.
  void lock_shared() {
    if (try_lock_shared()) return;
    std::lock_guard writers(writers_);  // no writer can be inside while this is held
    Slot().n.fetch_add(1, std::memory_order_seq_cst);
  }
  void unlock_shared() { Slot().n.fetch_sub(1, std::memory_order_release); }

  void lock() {
    writers_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    for (auto& s : slots_)
      while (s.n.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  void unlock() {
    writer_.store(false, std::memory_order_release);
    writers_.unlock();
  }

 private:
  static constexpr size_t kSlots = 32;
  struct alignas(64) Counter {
    std::atomic<long> n{0};
  };
  Counter& Slot() {
    static std::atomic<size_t> next{0};  // threads take the counters in turn
    static thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return slots_[index];
  }

  std::array<Counter, kSlots> slots_{};
  alignas(64) std::atomic<bool> writer_{false};
  std::mutex writers_;
};

}  // namespace tessel::objstore::readmostly
