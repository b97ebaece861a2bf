#include "core/auth/token_lifecycle.h"

#include "core/auth/auth_settings.h"
#include "core/auth/token_request.h"
#include "core/authenticators.h"
#include "core/logger.h"

namespace tessel::core {
namespace {

std::mutex iamRequestTokenMutex;
std::mutex craRequestTokenMutex;
std::mutex vpcRequestTokenMutex;
std::mutex orielRequestTokenMutex;
// The three identity-service kinds keep the same record type and share one claim lock.
std::mutex iamNeedsRefreshMutex;
std::mutex orielNeedsRefreshMutex;

constexpr const char* kNoAccessToken = "Error while trying to get access token";

}  // namespace

TokenRecord::TokenRecord(std::string access_token, std::string refresh_token, int64_t refresh_time, int64_t expiration)
    : AccessToken(std::move(access_token)),
      RefreshToken(std::move(refresh_token)),
      RefreshTime(refresh_time),
      Expiration(expiration) {}

TokenRecord::TokenRecord(const TokenRecord& other)
    : AccessToken(other.AccessToken),
      RefreshToken(other.RefreshToken),
      RefreshTime(other.RefreshTime.load()),
      Expiration(other.Expiration) {}

const TokenKind& IamTokenKind() {
  static const TokenKind kind{"iam", &iamRequestTokenMutex, &iamNeedsRefreshMutex, false, false};
  return kind;
}
const TokenKind& ContainerTokenKind() {
  static const TokenKind kind{"container", &craRequestTokenMutex, &iamNeedsRefreshMutex, false, true};
  return kind;
}
const TokenKind& VpcTokenKind() {
  static const TokenKind kind{"vpc", &vpcRequestTokenMutex, &iamNeedsRefreshMutex, false, true};
  return kind;
}
const TokenKind& OrielTokenKind() {
  static const TokenKind kind{"oriel", &orielRequestTokenMutex, &orielNeedsRefreshMutex, true, false};
  return kind;
}

int64_t AddSeconds(int64_t t, int64_t d) {
  int64_t sum;
  if (!__builtin_add_overflow(t, d, &sum)) return sum;
  return d > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SubSeconds(int64_t t, int64_t d) {
  int64_t diff;
  if (!__builtin_sub_overflow(t, d, &diff)) return diff;
  return d < 0 ? INT64_MAX : INT64_MIN;
}

int64_t TruncSeconds(double s) {
  // 2^63 is the first double beyond int64; NaN gives 0
  if (s >= 9223372036854775808.0) return INT64_MAX;
  if (s <= -9223372036854775808.0) return INT64_MIN;
  return s == s ? static_cast<int64_t>(s) : 0;
}

bool needsRefresh(TokenRecord& record, const TokenKind& kind) {
  std::lock_guard<std::mutex> lock(*kind.needs_refresh_mutex);
  const int64_t now = AuthNowSeconds();
  const int64_t at = record.RefreshTime.load();
  if (at >= 0 && at < now) {
    record.RefreshTime.store(now + GetAuthSettings()->refresh_claim_window.count());
    return true;
  }
  return false;
}

TokenLifecycle::TokenLifecycle(const TokenKind& kind, Fetch fetch, OnStore on_store)
    : kind_(kind), fetch_(std::move(fetch)), on_store_(std::move(on_store)), background_ctx_(Context::WithCancel()) {}

TokenLifecycle::~TokenLifecycle() { Shutdown(); }

std::shared_ptr<TokenRecord> TokenLifecycle::getTokenData() const {
  std::lock_guard<std::mutex> lock(tokenDataMutex_);
  return tokenData_;
}

void TokenLifecycle::setTokenData(std::shared_ptr<TokenRecord> record) {
  std::lock_guard<std::mutex> lock(tokenDataMutex_);
  tokenData_ = std::move(record);
  if (tokenData_ && on_store_) on_store_(*tokenData_);
}

Status TokenLifecycle::invokeRequestTokenData(const std::shared_ptr<Context>& ctx) {
  auto record = fetch_(ctx);
  if (!record) {
    if (kind_.forget_on_failure) setTokenData(nullptr);
    return Fail(record.error());
  }
  setTokenData(std::move(*record));
  return Ok();
}

Status TokenLifecycle::synchronizedRequestToken() {
  std::lock_guard<std::mutex> lock(*kind_.request_token_mutex);
  // Another caller may have fetched while this one waited.
  if (auto current = getTokenData(); current && current->Valid(AuthNowSeconds())) return Ok();
  return invokeRequestTokenData(nullptr);
}

void TokenLifecycle::StartBackground() {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  if (shut_down_) return;
  // Finished tasks are collected here, so the list stays short.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto ctx = background_ctx_;
  std::thread thread([this, ctx, done] {
    // The outcome goes to no one: the current token stays in use until it expires.
    (void)invokeRequestTokenData(ctx);
    done->store(true);
  });
  tasks_.push_back(Task{std::move(thread), std::move(done)});
}

void TokenLifecycle::WaitForBackground() {
  std::vector<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

void TokenLifecycle::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    shut_down_ = true;
  }
  background_ctx_->Cancel();
  WaitForBackground();
}

Result<std::string> TokenLifecycle::GetToken() {
  auto record = getTokenData();
  if (!record || !record->Valid(AuthNowSeconds())) {
    if (kind_.log_steps) LogDebug("Performing synchronous token fetch...");
    if (auto st = synchronizedRequestToken(); !st) return Fail(st.error());
  } else if (needsRefresh(*record, kind_)) {
    if (kind_.log_steps) LogDebug("Performing background asynchronous token fetch...");
    StartBackground();
  } else if (kind_.log_steps) {
    LogDebug("Using cached access token...");
  }
  record = getTokenData();
  if (record && !record->AccessToken.empty()) return record->AccessToken;
  return Fail(kNoAccessToken);
}

Status LifecycleAuthenticator::Authenticate(HttpRequest& request) {
  auto token = GetToken();
  if (!token) return Fail(token.error());
  return SetAuthorization(request, "Bearer " + *token);
}

std::optional<std::string> LifecycleAuthenticator::CachedAccessToken() const {
  if (auto record = lifecycle_.getTokenData()) return record->AccessToken;
  return std::nullopt;
}

HttpClient& LifecycleAuthenticator::tokenClient(bool disable_ssl_verification) {
  std::call_once(client_once_, [&] {
    if (!Client) Client = NewTokenClient(disable_ssl_verification);
  });
  return *Client;
}

}  // namespace tessel::core
