/*
 * Decides whether a failed attempt is worth repeating, and whether it means throttling or expired
 * credentials. The Request methods for retry and throttling ask the request's own code lists
 * first, then the HTTP status, and only then the error value. For retries the error value is
 * walked through its causes: coded errors are judged by code and cause, and transport failures are
 * turned into a verdict by a table of kind and libcurl code. Nothing here changes the request, so
 * the answers depend only on its Error, HTTPResponse and code lists.
 */
#include "objstore/sorvane/request/retry.h"

#include <algorithm>

#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::request {
namespace {

using Kind = core::TransportError::Kind;

template <size_t N>
bool In(const std::string_view (&list)[N], std::string_view code) {
  return std::find(std::begin(list), std::end(list), code) != std::end(list);
}

// libcurl's result codes that tell where a broken connection broke (stable values of its ABI).
constexpr int kCurlGotNothing = 52;
constexpr int kCurlSendError = 55;
constexpr int kCurlRecvError = 56;

struct KindRow {
  Kind kind;
  int curl_code;  // 0: any
  NetVerdict verdict;
};
// The first row that fits wins. A kConnection failure with code 56 becomes kResetRead and is not
// retried, while one with a code that has no row, such as 35, falls out of the table as kOther and
// is retried.
constexpr KindRow kKindTable[] = {
    {Kind::kConnectionRefused, 0, NetVerdict::kDial},
    {Kind::kNoSuchHost, 0, NetVerdict::kDial},
    {Kind::kConnectTimeout, 0, NetVerdict::kDial},
    {Kind::kTimeout, 0, NetVerdict::kTemporary},
    {Kind::kStalled, 0, NetVerdict::kTemporary},
    {Kind::kDeadlineExceeded, 0, NetVerdict::kTemporary},
    {Kind::kCancelled, 0, NetVerdict::kCancelled},
    {Kind::kConnection, kCurlSendError, NetVerdict::kResetWrite},
    {Kind::kConnection, kCurlRecvError, NetVerdict::kResetRead},
    {Kind::kConnection, kCurlGotNothing, NetVerdict::kOther},
};

bool ShouldRetryError(const sorvaneerr::ErrorRef& err);

// A reset while reading the answer does not count; a closed or reset connection and a broken
// pipe do. Only for causes that are texts of this program, never for libcurl's texts.
bool IsErrConnectionReset(std::string_view text) {
  // Must come first: "read: connection reset by peer" also contains "connection reset" and would
  // otherwise pass the next test.
  if (text.find("read: connection reset") != std::string_view::npos) return false;
  return text.find("use of closed network connection") != std::string_view::npos ||
         text.find("connection reset") != std::string_view::npos || text.find("broken pipe") != std::string_view::npos;
}

bool ForeignRetryable(const tessel::Error& e) {
  const auto* t = e.As<core::TransportError>();
  if (t == nullptr) return true;  // an error of no known kind
  if (t->kind == Kind::kConnectionRefused) return true;
  return NetVerdictRetryable(ClassifyTransport(*t));
}

// Speaks only for the wrapper codes in kValidParentCodes. False means no verdict, not a refusal:
// ShouldRetryError then goes on to judge the code and the cause itself.
bool IsNestedErrorRetryable(const sorvaneerr::Error& parent) {
  if (!In(kValidParentCodes, parent.Code())) return false;
  auto cause = parent.OrigErr();
  if (!cause) return false;
  if (const auto* coded = sorvaneerr::AsError(cause)) return IsCodeRetryable(coded->Code());
  if (const auto* f = dynamic_cast<const sorvaneerr::ForeignError*>(cause.get())) {
    if (const auto* t = f->error().As<core::TransportError>()) {
      NetVerdict v = ClassifyTransport(*t);
      // Narrower than NetVerdictRetryable, since kOther does not count here.
      return v == NetVerdict::kDial || v == NetVerdict::kTemporary || v == NetVerdict::kResetWrite;
    }
  }
  return IsErrConnectionReset(cause->ErrorText());
}

bool ShouldRetryError(const sorvaneerr::ErrorRef& err) {
  // A missing error counts as retryable in this walk; the public IsErrorRetryable rejects null
  // before it gets here.
  if (!err) return true;
  if (const auto* coded = sorvaneerr::AsError(err)) {
    // Cancellation ends the walk before the cause is looked at, so a retryable cause cannot revive
    // it.
    if (coded->Code() == "RequestCanceled") return false;
    if (IsNestedErrorRetryable(*coded)) return true;
    bool cause_retryable = false;
    if (auto cause = coded->OrigErr()) {
      cause_retryable = ShouldRetryError(cause);
      // "RequestError" is itself in kRetryableCodes, so without this return a cancelled transfer
      // wrapped in it would be retried by its code alone. With no cause at all it does reach the
      // code test and is retried.
      if (coded->Code() == "RequestError" && !cause_retryable) return false;
    }
    if (IsCodeRetryable(coded->Code())) return true;
    return cause_retryable;
  }
  if (const auto* f = dynamic_cast<const sorvaneerr::ForeignError*>(err.get())) return ForeignRetryable(f->error());
  return true;
}

}  // namespace

const std::shared_ptr<const sorvaneerr::Error>& TimeoutErr() {
  // Made on the first call and kept for the life of the program; every caller gets the same
  // object.
  static const auto e = sorvaneerr::New("ResponseTimeout", "read on body has reached the timeout limit", nullptr);
  return e;
}

NetVerdict ClassifyTransport(const core::TransportError& e) {
  for (const auto& row : kKindTable)
    if (row.kind == e.kind && (row.curl_code == 0 || row.curl_code == e.curl_code)) return row.verdict;
  return NetVerdict::kOther;
}

bool NetVerdictRetryable(NetVerdict v) { return v != NetVerdict::kResetRead && v != NetVerdict::kCancelled; }

// Expired credentials count as retryable too, so such a failure answers true both here and in
// IsCodeExpiredCreds.
bool IsCodeRetryable(std::string_view code) { return In(kRetryableCodes, code) || In(kCredsExpiredCodes, code); }
bool IsCodeThrottle(std::string_view code) { return In(kThrottleCodes, code); }
bool IsCodeExpiredCreds(std::string_view code) { return In(kCredsExpiredCodes, code); }

bool IsErrorRetryable(const sorvaneerr::ErrorRef& err) { return err != nullptr && ShouldRetryError(err); }

bool IsErrorThrottle(const sorvaneerr::ErrorRef& err) {
  const auto* coded = sorvaneerr::AsError(err);
  return coded != nullptr && IsCodeThrottle(coded->Code());
}

bool IsErrorExpiredCreds(const sorvaneerr::ErrorRef& err) {
  const auto* coded = sorvaneerr::AsError(err);
  return coded != nullptr && IsCodeExpiredCreds(coded->Code());
}

bool IsErrCode(const sorvaneerr::ErrorRef& err, std::span<const std::string> codes) {
  const auto* coded = sorvaneerr::AsError(err);
  if (coded == nullptr || codes.empty()) return false;
  const std::string code = coded->Code();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// One positive answer is enough: a status of 500 makes the attempt retryable even when the error
// value alone would not.
bool Request::IsErrorRetryable() const {
  if (IsErrCode(Error, RetryErrorCodes)) return true;
  if (HTTPResponse && std::ranges::find(kRetryableStatus, HTTPResponse->status) != std::end(kRetryableStatus))
    return true;
  return request::IsErrorRetryable(Error);
}

// A 503 counts as throttling whatever code the error carries, and without a response only the
// codes decide.
bool Request::IsErrorThrottle() const {
  if (IsErrCode(Error, ThrottleErrorCodes)) return true;
  if (HTTPResponse && std::ranges::find(kThrottleStatus, HTTPResponse->status) != std::end(kThrottleStatus))
    return true;
  return request::IsErrorThrottle(Error);
}

bool Request::IsErrorExpired() const { return IsErrorExpiredCreds(Error); }

}  // namespace tessel::objstore::request
