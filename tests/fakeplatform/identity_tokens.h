#pragma once
// The identity service's token route of the local platform: form-encoded exchanges of an API
// key or a refresh token, answered from a script per grant type or with a freshly issued token.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakeplatform/fake_platform.h"

namespace tessel::fake {

class IdentityTokens {
 public:
  static constexpr const char* kAPIKeyGrant = "urn:velorin:params:oauth:grant-type:apikey";
  static constexpr const char* kRefreshGrant = "refresh_token";

  // A POST route at `path`; the object must outlive it.
  void Install(Platform& platform, const std::string& path = "/identity/token");
  // Answers of one grant type, one per exchange, the last repeating. With none, each exchange
  // issues a new token: access "access-<n>", refresh "refresh-<n>", expiring `lifetime` seconds
  // after `now()` (or without "expiration" when lifetime is 0).
  void Script(const std::string& grant, std::vector<Answer> answers);
  // Exchanges of a grant type so far, and their form values in order.
  int Count(const std::string& grant) const;
  std::vector<std::vector<std::pair<std::string, std::string>>> Forms(const std::string& grant) const;
  // The body of a fresh token answer, as the route issues it.
  std::string IssueBody();

  int64_t lifetime = 3600;
  std::function<int64_t()> now;  // Unix seconds; empty: the system clock

 private:
  Answer Handle(const RecordedRequest& r);
  mutable std::mutex mu_;
  int issued_ = 0;
  std::map<std::string, std::vector<Answer>> scripts_;
  std::map<std::string, size_t> consumed_;
  std::map<std::string, std::vector<std::vector<std::pair<std::string, std::string>>>> forms_;
};

}  // namespace tessel::fake
