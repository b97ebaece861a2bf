#pragma once
// The one process-wide pseudo-random generator of retry jitter, seeded at start with the time;
// every draw holds its lock.
#include <cstdint>
#include <mutex>
#include <random>

namespace tessel::objstore::sdkrand {

class LockedSource {
 public:
  explicit LockedSource(uint64_t seed) : gen_(seed) {}
  // Uniform in [0, n); 0 when n is not positive.
  int64_t Int63n(int64_t n);
  void Seed(uint64_t seed);

 private:
  std::mutex mu_;
  std::mt19937_64 gen_;
};

LockedSource& SeededRand();

}  // namespace tessel::objstore::sdkrand
