#pragma once
// Credentials of the object-storage client: one value, the provider that retrieves it and the
// cache that hands it out. Only what the request pipeline needs: the anonymous credentials, a
// static key pair, retrieval through the cache and expiry.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/context.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::credentials {

struct Token {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;
  int64_t Expiration = 0;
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

class StaticProvider : public Provider {
 public:
  explicit StaticProvider(Value v) : value_(std::move(v)) {}
  Retrieved Retrieve() override;
  bool IsExpired() override { return false; }

 private:
  Value value_;
};

// A cache around one provider: the held value while the provider does not report it expired;
// one retrieval at a time.
class Credentials {
 public:
  explicit Credentials(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}
  Retrieved Get();
  Retrieved GetWithContext(const core::Context& ctx);
  void Expire();
  bool IsExpired();

 private:
  std::mutex mu_;
  std::shared_ptr<Provider> provider_;
  Value value_;
  bool have_ = false;
  bool force_refresh_ = true;
};

std::shared_ptr<Credentials> NewStaticCredentials(std::string id, std::string secret, std::string token);
// The one shared value meaning "do not sign"; compared by identity.
const std::shared_ptr<Credentials>& AnonymousCredentials();

}  // namespace tessel::objstore::credentials
