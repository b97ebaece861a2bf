#pragma once
// One object-storage operation in flight: made from the client's settings, description and
// handler lists, then validated and built once, and signed, sent and decoded per attempt until
// it succeeds, fails for good or runs out of retries.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/context.h"
#include "core/http.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/client/metadata.h"
#include "objstore/sorvane/config.h"
#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::lib::model {
struct RecordInfo;
}

namespace tessel::objstore::request {

using sorvaneerr::ErrorRef;
using Clock = std::chrono::system_clock;

struct Paginator;

struct Operation {
  std::string Name;
  std::string HTTPMethod;  // "POST" when empty
  std::string HTTPPath;    // appended to the endpoint's path; a "?" starts a fixed query
  std::shared_ptr<request::Paginator> Paginator;
  std::function<ErrorRef(Request&)> BeforePresignFn;
};

// The retry policy of a request.
class Retryer : public sorvane::RequestRetryer {
 public:
  virtual int MaxRetries() const = 0;
  virtual std::chrono::nanoseconds RetryRules(Request& r) = 0;
  virtual bool ShouldRetry(Request& r) = 0;
};

// Never retries.
std::shared_ptr<Retryer> NoOpRetryer();

// An input or output record of any type; records with `ErrorRef Validate() const` check themselves.
class Record {
 public:
  Record() = default;
  template <class T>
  Record(std::shared_ptr<T> p) : ptr_(p), type_(&typeid(T)) {  // NOLINT: implicit on purpose
    if constexpr (requires(const T& t) {
                    { t.Validate() } -> std::convertible_to<ErrorRef>;
                  })
      validate_ = [](const void* v) -> ErrorRef { return static_cast<const T*>(v)->Validate(); };
    if constexpr (requires { T::Info(); }) info_ = &T::Info();
  }
  bool Filled() const { return ptr_ != nullptr; }
  template <class T>
  T* As() const {
    return type_ != nullptr && *type_ == typeid(T) ? static_cast<T*>(ptr_.get()) : nullptr;
  }
  bool CanValidate() const { return validate_ != nullptr; }
  ErrorRef Validate() const { return validate_ && ptr_ ? validate_(ptr_.get()) : nullptr; }
  // The field table of records that have one (paging reads and writes through it), and the
  // record itself.
  const lib::model::RecordInfo* Info() const { return info_; }
  void* Get() const { return ptr_.get(); }
  // Another record of the same type.
  Record WithObject(std::shared_ptr<void> p) const {
    Record r = *this;
    r.ptr_ = std::move(p);
    return r;
  }

 private:
  std::shared_ptr<void> ptr_;
  const std::type_info* type_ = nullptr;
  ErrorRef (*validate_)(const void*) = nullptr;
  const lib::model::RecordInfo* info_ = nullptr;
};

// The reader of one attempt's body. Once closed it reads nothing and never moves the shared
// body again, so a late read of an old attempt cannot disturb the next one.
class OffsetReader : public sorvane::ReadSeeker {
 public:
  static Result<std::shared_ptr<OffsetReader>> Make(std::shared_ptr<sorvane::ReadSeeker> buf, int64_t offset);
  Result<size_t> Read(char* out, size_t n) override;
  Result<int64_t> Seek(int64_t offset, sorvane::Whence whence) override;
  // Back to the attempt's start, for a transport that must send the body again.
  bool Rewind() override;
  void Close() override;
  Result<std::shared_ptr<OffsetReader>> CloseAndCopy(int64_t offset);

 private:
  OffsetReader(std::shared_ptr<sorvane::ReadSeeker> buf, int64_t offset) : buf_(std::move(buf)), offset_(offset) {}
  std::mutex lock_;
  std::shared_ptr<sorvane::ReadSeeker> buf_;
  int64_t offset_;
  bool closed_ = false;
};

using Option = std::function<void(Request&)>;

class Request {
 public:
  sorvane::Config Config;
  client::ClientInfo ClientInfo;
  request::Handlers Handlers;
  std::shared_ptr<request::Retryer> Retryer;
  Clock::time_point AttemptTime;
  Clock::time_point Time;
  std::shared_ptr<request::Operation> Operation;
  core::HttpRequest HTTPRequest;
  std::optional<core::HttpResponse> HTTPResponse;
  std::shared_ptr<sorvane::ReadSeeker> Body;
  int64_t BodyStart = 0;
  Record Params;
  ErrorRef Error;
  Record Data;
  std::string RequestID;
  int RetryCount = 0;
  std::optional<bool> Retryable;
  std::chrono::nanoseconds RetryDelay{0};
  bool NotHoist = false;
  std::map<std::string, std::vector<std::string>> SignedHeaderVals;
  std::optional<Clock::time_point> LastSignedAt;
  bool DisableFollowRedirects = false;
  std::vector<std::string> RetryErrorCodes;
  std::vector<std::string> ThrottleErrorCodes;
  std::chrono::nanoseconds ExpireTime{0};

  void ApplyOptions(const std::vector<Option>& opts);
  std::shared_ptr<core::Context> Context() const;
  void SetContext(core::Context& ctx);
  bool WillRetry() const;
  bool ParamsFilled() const { return Params.Filled(); }
  bool DataFilled() const { return Data.Filled(); }

  void SetBufferBody(std::string bytes);
  void SetStringBody(std::string text) { SetBufferBody(std::move(text)); }
  void SetReaderBody(std::shared_ptr<sorvane::ReadSeeker> body);
  void SetStreamingBody(std::shared_ptr<core::Reader> stream);

  struct Presigned {
    std::string url;
    std::map<std::string, std::vector<std::string>> headers;
    ErrorRef error;
  };
  Presigned Presign(std::chrono::nanoseconds expire) const;
  Presigned PresignRequest(std::chrono::nanoseconds expire) const;
  bool IsPresigned() const { return ExpireTime.count() != 0; }

  ErrorRef Build();
  ErrorRef Sign();
  ErrorRef Send();
  void ResetBody();
  std::shared_ptr<sorvane::ReadSeeker> GetBody() const { return safe_body_; }

  // The failure of the last attempt is worth another attempt / is throttling / says the
  // credentials have expired.
  bool IsErrorRetryable() const;
  bool IsErrorThrottle() const;
  bool IsErrorExpired() const;

  // A copy with its own handler lists and its own operation record.
  std::unique_ptr<Request> CopyRequest() const;

 private:
  friend std::unique_ptr<Request> New(sorvane::Config, client::ClientInfo, const request::Handlers&,
                                      std::shared_ptr<request::Retryer>, std::shared_ptr<request::Operation>,
                                      Record, Record);
  Presigned PresignWith(std::chrono::nanoseconds expire, bool keep_not_hoist) const;
  void InstallBody();
  ErrorRef SendRequest();
  ErrorRef PrepareRetry();
  std::pair<std::shared_ptr<core::Reader>, ErrorRef> GetNextRequestBody();
  void DebugStage(std::string_view stage, bool retrying) const;

  std::shared_ptr<core::Reader> streaming_body_;
  std::shared_ptr<core::Context> context_;
  bool built_ = false;
  std::shared_ptr<OffsetReader> safe_body_;
};

// A new request; never fails: an endpoint that does not parse is recorded in its Error.
std::unique_ptr<Request> New(sorvane::Config cfg, client::ClientInfo info, const request::Handlers& handlers,
                             std::shared_ptr<request::Retryer> retryer, std::shared_ptr<request::Operation> op,
                             Record params, Record data);

// Appends the text to the User-Agent header after one blank.
void AddToUserAgent(Request& r, std::string_view text);
// The host that is sent loses the default port of the URL's scheme.
void SanitizeHostForHeader(core::HttpRequest& r);

// The error values the lifecycle makes.
enum class LifecycleError {
  kInvalidEndpointURL,
  kBodyStart,
  kNextBodyReader,
  kBodySize,
  kResetBody,
  kPrepareRetry,
  kInvalidPresignExpire,
};
std::shared_ptr<const sorvaneerr::Error> NewLifecycleError(LifecycleError which, ErrorRef cause);

}  // namespace tessel::objstore::request
