#pragma once
// Signature version 4 ("AWS4-HMAC-SHA256") of object-storage requests with a key pair: the
// header form writes "Authorization", the presigned form puts the signature into the query.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/logger.h"
#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::request {
class Request;
}

namespace tessel::objstore::signer::v4 {

using Clock = std::chrono::system_clock;
using TimeFn = std::function<Clock::time_point()>;
using HeaderValues = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view kAuthHeaderPrefix = "AWS4-HMAC-SHA256";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// SHA-256 of the empty string.
inline constexpr std::string_view kEmptyStringSHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Signer {
  sorvane::CredentialsRef Credentials;
  sorvane::LogLevelType Debug = sorvane::LogLevelOff;
  sorvane::LoggerRef Logger;
  bool DisableHeaderHoisting = false;
  bool DisableURIPathEscaping = false;
  bool DisableRequestBodyOverwrite = false;
  TimeFn currentTimeFn;
  bool UnsignedPayload = false;

  struct Result {
    HeaderValues header;
    sorvaneerr::ErrorRef error;
  };
  // Signs the request in place. The body is read from its position to its end for the digest
  // and put back; a body that cannot seek is signed only where its digest is not needed.
  Result signWithBody(core::HttpRequest& r, const std::shared_ptr<core::Reader>& body, std::string_view service,
                      std::string_view region, std::chrono::nanoseconds exp_time, bool is_presign,
                      Clock::time_point sign_time) const;
};

using Option = std::function<void(Signer&)>;

// The named step "v4.SignRequestHandler".
const request::NamedHandler& SignRequestHandler();
void SignSDKRequest(request::Request& r);
void SignSDKRequestWithCurrentTime(request::Request& r, const TimeFn& now, const std::vector<Option>& opts);

// The header name rules, exposed for their tables' tests.
bool IsIgnoredHeader(std::string_view name);
bool IsAlwaysSignedHeader(std::string_view name);
bool IsHoistedToQuery(std::string_view name);

// Lower-case hex SHA-256 and raw HMAC-SHA-256.
std::string HexSHA256(std::string_view data);
std::string HMACSHA256(std::string_view key, std::string_view data);

}  // namespace tessel::objstore::signer::v4
