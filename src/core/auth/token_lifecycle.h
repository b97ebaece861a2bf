#pragma once
// The lifecycle shared by every token authenticator: a cached record, a synchronous fetch under
// the kind's request lock when there is no valid token, and a background refresh claimed by
// moving the refresh time ahead, so that at most one refresh per record starts per window.
// The kinds differ only in the fetch itself and in the small TokenKind below.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base_service.h"
#include "core/context.h"
#include "lib/base/error.h"

namespace tessel::core {

// A cached token. Created whole and replaced whole; afterwards only RefreshTime moves (by the
// refresh claim, under the kind's needs-refresh lock).
struct TokenRecord {
  std::string AccessToken;
  std::string RefreshToken;  // identity-service answers only
  std::atomic<int64_t> RefreshTime{0};  // Unix seconds: from then on a refresh is due
  int64_t Expiration = 0;               // Unix seconds: from then on the token is not used

  TokenRecord() = default;
  TokenRecord(std::string access_token, std::string refresh_token, int64_t refresh_time, int64_t expiration);
  TokenRecord(const TokenRecord& other);
  TokenRecord& operator=(const TokenRecord&) = delete;

  // A token, and now strictly before the expiry.
  bool Valid(int64_t now) const { return !AccessToken.empty() && now < Expiration; }
};
using iamTokenData = TokenRecord;

// Token times come from a service's answer, so their arithmetic stays within int64: sums and
// differences stop at its ends, and a share of a lifetime (computed in floating point) is
// truncated toward zero and clamped.
int64_t AddSeconds(int64_t t, int64_t d);
int64_t SubSeconds(int64_t t, int64_t d);
int64_t TruncSeconds(double s);
using orielTokenData = TokenRecord;

// What sets one kind of token authenticator apart in the lifecycle.
struct TokenKind {
  const char* name;
  std::mutex* request_token_mutex;  // shared by all instances: serialises synchronous fetches
  std::mutex* needs_refresh_mutex;  // guards the refresh claim
  bool forget_on_failure = false;   // a failed fetch removes the cached record
  bool log_steps = false;           // debug lines for synchronous, background and cached use
};

const TokenKind& IamTokenKind();
const TokenKind& ContainerTokenKind();
const TokenKind& VpcTokenKind();
const TokenKind& OrielTokenKind();

// The refresh claim: due when RefreshTime is 0 or more and strictly before now; claiming moves
// it a window ahead. True for the one caller that claimed.
bool needsRefresh(TokenRecord& record, const TokenKind& kind);

// An authenticator that keeps a fetched token.
class TokenAuthenticator : public Authenticator {
 public:
  virtual Result<std::string> GetToken() = 0;
  // The access token of the cached record; none while no record is kept.
  virtual std::optional<std::string> CachedAccessToken() const = 0;
};

class TokenLifecycle {
 public:
  // One complete token request and the record built from its answer.
  using Fetch = std::function<Result<std::shared_ptr<TokenRecord>>(const std::shared_ptr<Context>& ctx)>;
  // Runs under the instance lock when a record is stored.
  using OnStore = std::function<void(const TokenRecord& record)>;

  TokenLifecycle(const TokenKind& kind, Fetch fetch, OnStore on_store = nullptr);
  ~TokenLifecycle();
  TokenLifecycle(const TokenLifecycle&) = delete;
  TokenLifecycle& operator=(const TokenLifecycle&) = delete;

  // The current token: fetched synchronously when there is no valid one, refreshed in the
  // background once the refresh time has passed.
  Result<std::string> GetToken();

  std::shared_ptr<TokenRecord> getTokenData() const;
  void setTokenData(std::shared_ptr<TokenRecord> record);
  // Runs f under the instance lock (for state that the store hook writes).
  template <class F>
  auto Locked(F&& f) const {
    std::lock_guard<std::mutex> lock(tokenDataMutex_);
    return f();
  }

  // Waits until the background fetches started so far have ended.
  void WaitForBackground();
  // Cancels running background fetches and waits for them. The owner calls it before the
  // fields its fetch reads go away; later refreshes are not started.
  void Shutdown();

  const TokenKind& kind() const { return kind_; }

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Status synchronizedRequestToken();
  Status invokeRequestTokenData(const std::shared_ptr<Context>& ctx);
  void StartBackground();

  const TokenKind& kind_;
  Fetch fetch_;
  OnStore on_store_;
  mutable std::mutex tokenDataMutex_;
  std::shared_ptr<TokenRecord> tokenData_;

  std::mutex tasks_mu_;
  std::vector<Task> tasks_;
  std::shared_ptr<Context> background_ctx_;
  bool shut_down_ = false;
};

// What every token authenticator does alike around its lifecycle: the token it keeps, sent as
// a bearer token, and the token client made at first use. The subclass's fetch reads its own
// fields, so its destructor calls lifecycle_.Shutdown() before they go.
class LifecycleAuthenticator : public TokenAuthenticator {
 public:
  Status Authenticate(HttpRequest& request) override;
  Result<std::string> GetToken() override { return lifecycle_.GetToken(); }
  std::optional<std::string> CachedAccessToken() const override;

  std::shared_ptr<TokenRecord> getTokenData() const { return lifecycle_.getTokenData(); }
  void setTokenData(std::shared_ptr<TokenRecord> record) { lifecycle_.setTokenData(std::move(record)); }
  TokenLifecycle& lifecycle() { return lifecycle_; }

  std::shared_ptr<HttpClient> Client;  // none: made at first use

 protected:
  LifecycleAuthenticator(const TokenKind& kind, TokenLifecycle::Fetch fetch, TokenLifecycle::OnStore on_store = nullptr)
      : lifecycle_(kind, std::move(fetch), std::move(on_store)) {}

  // Client, or the token client made once when none was given.
  HttpClient& tokenClient(bool disable_ssl_verification);

  TokenLifecycle lifecycle_;  // after Client: it goes first

 private:
  std::once_flag client_once_;
};

}  // namespace tessel::core
