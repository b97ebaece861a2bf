#pragma once
// A per-user, in-memory cache of single-resource answers, and the wrapper that answers one GET
// operation from it or from the service.
#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/base/error.h"
#include "sdk/common/token_data.h"

namespace tessel::sdk::common {

struct CacheConfig {
  std::chrono::milliseconds Expiration{0};  // life of an entry; 0 or less: entries never expire
  std::chrono::milliseconds Cleanup{0};     // interval of the clean-up; 0 or less: none runs
};

class ResponseCache {
 public:
  explicit ResponseCache(CacheConfig config);
  ~ResponseCache();
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  // The stored response itself (not a copy) while present and not expired.
  std::pair<std::shared_ptr<core::DetailedResponse>, bool> Get(const std::shared_ptr<core::Context>& ctx,
                                                               const std::string& key) const;
  // Stores with the default expiry, replacing an entry of the same key.
  void Set(const std::shared_ptr<core::Context>& ctx, const std::string& key,
           std::shared_ptr<core::DetailedResponse> response);
  // Removes the expired entries (the clean-up task calls it).
  void DeleteExpired();
  size_t Size() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<core::DetailedResponse> response;
    std::optional<Clock::time_point> expires;
  };

  CacheConfig config_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread janitor_;
};

std::shared_ptr<ResponseCache> NewResponseCache(CacheConfig config);

struct NotFoundError : ErrorDetail {
  std::string TypeName;
  std::string Error() const { return TypeName + " not found"; }
};
tessel::Error NewNotFoundError(std::string typeName);

// The three results of a service operation.
template <class Model>
struct OperationResult {
  std::shared_ptr<Model> result;
  std::shared_ptr<core::DetailedResponse> response;
  std::optional<tessel::Error> error;
};

// One GET operation behind a cache. Model is a declared record: its Info() names it in the
// NotFoundError of a cached 404; a stored response holds the decoded record as a
// std::shared_ptr<Model> in its result.
template <class Options, class Model>
class ServiceWithCache {
 public:
  using KeyFunc = std::function<std::string(const Options&, const TokenData&)>;
  using FetchFunc = std::function<OperationResult<Model>(const std::shared_ptr<core::Context>&, const Options&)>;

  ServiceWithCache(std::shared_ptr<core::BaseService> service, std::shared_ptr<ResponseCache> cache)
      : BaseService(std::move(service)), cache(std::move(cache)) {}

  OperationResult<Model> GetResponse(const std::shared_ptr<core::Context>& ctx, const Options& options,
                                     const KeyFunc& key_func, const FetchFunc& fetch) const {
    if (!cache || !BaseService) return fetch(ctx, options);
    auto token = GetTokenData(ctx, *BaseService);
    if (!token) return OperationResult<Model>{nullptr, nullptr, token.error()};
    // Without a user id the key would be shared by every caller without one.
    if ((*token)->GetUserID().empty()) return fetch(ctx, options);
    const std::string key = key_func(options, **token);

    if (auto [stored, found] = cache->Get(ctx, key); found && stored) {
      if (stored->StatusCode == 404)
        return OperationResult<Model>{nullptr, stored, NewNotFoundError(Model::Info().name)};
      if (stored->Result.kind == core::ResultKind::Model)
        if (const auto* model = std::any_cast<std::shared_ptr<Model>>(&stored->Result.model); model && *model)
          return OperationResult<Model>{*model, stored, std::nullopt};
    }
    OperationResult<Model> out = fetch(ctx, options);
    if (out.response && (!out.error || out.response->StatusCode == 404)) cache->Set(ctx, key, out.response);
    return out;
  }

  std::shared_ptr<core::BaseService> BaseService;
  std::shared_ptr<ResponseCache> cache;
};

template <class Options, class Model>
std::shared_ptr<ServiceWithCache<Options, Model>> NewServiceWithCache(std::shared_ptr<core::BaseService> service,
                                                                       std::shared_ptr<ResponseCache> cache) {
  return std::make_shared<ServiceWithCache<Options, Model>>(std::move(service), std::move(cache));
}

}  // namespace tessel::sdk::common
