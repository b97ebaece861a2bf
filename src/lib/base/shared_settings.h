#pragma once
// A module's settings held as one shared snapshot: readers on any thread take the current one
// and keep it for as long as they need; the start or a test replaces it whole.
#include <memory>
#include <mutex>
#include <utility>

namespace tessel {

template <class T>
class SharedSettings {
 public:
  std::shared_ptr<const T> Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
  }

  void Set(T settings) {
    auto next = std::make_shared<const T>(std::move(settings));
    std::lock_guard<std::mutex> lock(mu_);
    current_ = std::move(next);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> current_ = std::make_shared<const T>();
};

}  // namespace tessel
