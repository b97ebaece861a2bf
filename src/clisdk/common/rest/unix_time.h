#pragma once
// An instant that the services write as whole seconds since 1970-01-01T00:00:00Z.
#include <chrono>
#include <cstdint>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::clisdk::rest {

class UnixTime {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  UnixTime() = default;  // the instant 0
  explicit UnixTime(TimePoint t) : t_(t) {}
  static UnixTime FromSeconds(int64_t s) { return UnixTime(TimePoint(std::chrono::seconds(s))); }

  TimePoint Time() const { return t_; }
  // Whole seconds, fractions dropped (towards the past).
  int64_t Seconds() const;

  // A bare integer.
  json::Value MarshalJSON() const;
  // An integer that fits in 64 bits; null reads as the instant 0; anything else fails.
  static Result<UnixTime> UnmarshalJSON(const json::Value& v);

  auto operator<=>(const UnixTime&) const = default;

 private:
  TimePoint t_{};
};

}  // namespace tessel::clisdk::rest
