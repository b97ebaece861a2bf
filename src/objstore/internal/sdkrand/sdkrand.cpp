#include "objstore/internal/sdkrand/sdkrand.h"

#include <chrono>

namespace tessel::objstore::sdkrand {

int64_t LockedSource::Int63n(int64_t n) {
  if (n <= 0) return 0;
  std::lock_guard lock(mu_);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(gen_);
}

void LockedSource::Seed(uint64_t seed) {
  std::lock_guard lock(mu_);
  gen_.seed(seed);
}

LockedSource& SeededRand() {
  static LockedSource source(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  return source;
}

}  // namespace tessel::objstore::sdkrand
