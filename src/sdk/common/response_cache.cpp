/*
 * Holds responses in a map under one mutex, with an optional thread that sweeps out expired
 * entries. Expiry uses the steady clock, so setting the system time does not shift it.
 */
#include "sdk/common/response_cache.h"

namespace tessel::sdk::common {

ResponseCache::ResponseCache(CacheConfig config) : config_(config) {
  if (config_.Cleanup.count() > 0) {
    janitor_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mu_);
      while (!stopping_) {
        // The wait gives up the mutex while it sleeps and holds it again on return. The sweep is
        // therefore written out here: DeleteExpired would lock the same mutex twice.
        if (stop_cv_.wait_for(lock, config_.Cleanup, [this] { return stopping_; })) break;
        const auto now = Clock::now();
        std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires && *kv.second.expires <= now; });
      }
    });
  }
}

ResponseCache::~ResponseCache() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex so that the thread cannot miss the wake-up between testing the flag and
    // going to sleep.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (janitor_.joinable()) janitor_.join();
}

std::pair<std::shared_ptr<core::DetailedResponse>, bool> ResponseCache::Get(const std::shared_ptr<core::Context>&,
                                                                            const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return {nullptr, false};
  // An expired entry counts as absent but stays in the map until a sweep or a new Set for its key.
  if (it->second.expires && *it->second.expires <= Clock::now()) return {nullptr, false};
  return {it->second.response, true};
}

void ResponseCache::Set(const std::shared_ptr<core::Context>&, const std::string& key,
                        std::shared_ptr<core::DetailedResponse> response) {
  Entry entry{std::move(response), std::nullopt};
  if (config_.Expiration.count() > 0) entry.expires = Clock::now() + config_.Expiration;
  std::lock_guard<std::mutex> lock(mu_);
  entries_[key] = std::move(entry);
}

void ResponseCache::DeleteExpired() {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.expires && *kv.second.expires <= now; });
}

size_t ResponseCache::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

std::shared_ptr<ResponseCache> NewResponseCache(CacheConfig config) { return std::make_shared<ResponseCache>(config); }

tessel::Error NewNotFoundError(std::string typeName) {
  auto detail = std::make_shared<NotFoundError>();
  detail->TypeName = std::move(typeName);
  // The text is taken first, because the detail is moved away in the next statement.
  std::string text = detail->Error();
  return tessel::Error(std::move(text), std::move(detail));
}

}  // namespace tessel::sdk::common
