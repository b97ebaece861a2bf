#pragma once
// Credentials of the object-storage client: one credential set (`Value`), the providers that
// retrieve it and the cache (`Credentials`) that hands it out. However many tasks ask at once,
// at most one retrieval runs and every waiting caller receives its outcome.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "objstore/internal/sync/readmostly/readmostly.h"
#include "objstore/internal/sync/singleflight/singleflight.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::credentials {

using TimePoint = std::chrono::system_clock::time_point;

// An identity-service token as a credential set carries it.
struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  int64_t Expiration = 0;  // Unix seconds; 0: never refreshed
  bool operator==(const Token&) const = default;
};

struct Value {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string ProviderName;
  std::string ProviderType;  // empty or "v4": a key pair; "oauth": a bearer token
  credentials::Token Token;
  std::string ServiceInstanceID;
  bool HasKeys() const { return !AccessKeyID.empty() && !SecretAccessKey.empty(); }
  bool operator==(const Value&) const = default;
};

struct Retrieved {
  Value value;
  sorvaneerr::ErrorRef error;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual Retrieved Retrieve() = 0;
  virtual bool IsExpired() = 0;
};

// A provider that receives the retrieval's context.
class ProviderWithContext : public Provider {
 public:
  virtual Retrieved RetrieveWithContext(const core::Context& ctx) = 0;
};

// A provider that can tell when its credentials run out.
class Expirer {
 public:
  virtual ~Expirer() = default;
  virtual TimePoint ExpiresAt() = 0;
};

// The expiry record of providers whose credentials run out. Wall-clock time only.
class Expiry {
 public:
  // Stores `expiration`, or `window` earlier when the window is above zero.
  void SetExpiration(TimePoint expiration, std::chrono::nanoseconds window);
  // The stored time lies strictly before now; a never-set record counts as expired.
  bool IsExpired() const;
  TimePoint ExpiresAt() const { return expiration_; }

  std::function<TimePoint()> CurrentTime;  // empty: the system clock

 private:
  TimePoint expiration_{};
};

class StaticProvider : public Provider {
 public:
  explicit StaticProvider(Value v) : value_(std::move(v)) {}
  Retrieved Retrieve() override;
  bool IsExpired() override { return false; }

 private:
  Value value_;
};

// The first provider of a list whose retrieval succeeds.
class ChainProvider : public Provider {
 public:
  explicit ChainProvider(std::vector<std::shared_ptr<Provider>> providers = {}, bool verbose = false)
      : Providers(std::move(providers)), VerboseErrors(verbose) {}
  Retrieved Retrieve() override;
  bool IsExpired() override;

  std::vector<std::shared_ptr<Provider>> Providers;
  bool VerboseErrors = false;

 private:
  std::shared_ptr<Provider> curr_;
};

// A cache around one provider: the held set while it is valid, else one retrieval shared by
// every caller waiting at that moment. Providers are called under the exclusive lock and must
// not call back into the same cache.
class Credentials {
 public:
  explicit Credentials(std::shared_ptr<Provider> provider);
  Retrieved Get();
  // Ends early with "RequestCanceled" when the caller's context ends; a retrieval others share
  // goes on and still fills the cache.
  Retrieved GetWithContext(const core::Context& ctx);
  // Empties the cache, so that the next Get retrieves anew.
  void Expire();
  // The cache is empty or the provider reports expiry.
  bool IsExpired();
  // The provider's expiry; the zero time when nothing is cached; "ProviderNotExpirer" when the
  // provider cannot tell.
  std::pair<TimePoint, sorvaneerr::ErrorRef> ExpiresAt();

 private:
  struct State {
    // Read on every request, written by retrievals and Expire only.
    readmostly::Mutex m;
    Value creds;
    std::shared_ptr<Provider> provider;
    singleflight::Group<Value> sf;
    bool isExpiredLocked() const { return creds == Value{} || provider->IsExpired(); }
  };
  static std::pair<Value, sorvaneerr::ErrorRef> singleRetrieve(State& s, const core::Context& ctx);
  std::shared_ptr<State> s_;
};

std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret, std::string token);
// The one shared value meaning "do not sign"; compared by identity.
const std::shared_ptr<Credentials>& AnonymousCredentials();

// Shared errors, made once.
const std::shared_ptr<const sorvaneerr::Error>& ErrNoValidProvidersFoundInChain();
const std::shared_ptr<const sorvaneerr::Error>& ErrAccessKeyIDNotFound();
const std::shared_ptr<const sorvaneerr::Error>& ErrSecretAccessKeyNotFound();
const std::shared_ptr<const sorvaneerr::Error>& ErrSharedCredentialsHomeNotFound();
const std::shared_ptr<const sorvaneerr::Error>& ErrStaticCredentialsEmpty();

}  // namespace tessel::objstore::credentials
