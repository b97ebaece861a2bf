#pragma once
// Error values of the object-storage client: a code, a message and the errors that caused it;
// request failures add the status and request id, decoding failures the bytes that did not
// decode. Every value is immutable once built and shared by reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace tessel::objstore::sorvaneerr {

// Anything that can stand as an error or a cause: it has a text.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string ErrorText() const = 0;
};
using ErrorRef = std::shared_ptr<const ErrorValue>;

class Error : public virtual ErrorValue {
 public:
  virtual std::string Code() const = 0;
  virtual std::string Message() const = 0;
  virtual ErrorRef OrigErr() const = 0;
  std::string String() const { return ErrorText(); }
};

class BatchedErrors : public virtual Error {
 public:
  virtual std::vector<ErrorRef> OrigErrs() const = 0;
};

class RequestFailure : public virtual Error {
 public:
  virtual std::string RequestID() const = 0;
  virtual int StatusCode() const = 0;
};

class UnmarshalError : public virtual Error {
 public:
  virtual const std::string& Bytes() const = 0;
};

// An error of another module (a transport failure, a context's end, a file error) as a cause.
class ForeignError : public ErrorValue {
 public:
  explicit ForeignError(tessel::Error e) : error_(std::move(e)) {}
  std::string ErrorText() const override { return error_.message(); }
  const tessel::Error& error() const { return error_; }

 private:
  tessel::Error error_;
};
ErrorRef FromError(tessel::Error e);
// A cause that is only a text.
ErrorRef Plain(std::string text);

// The Error of an error value, or none when it is not one.
const Error* AsError(const ErrorRef& e);

std::shared_ptr<const Error> New(std::string code, std::string message, ErrorRef cause);
std::shared_ptr<const BatchedErrors> NewBatchError(std::string code, std::string message, std::vector<ErrorRef> causes);
std::shared_ptr<const RequestFailure> NewRequestFailure(std::shared_ptr<const Error> err, int status_code,
                                                        std::string request_id);
// Its text dumps the bytes up to about kErrorTextLimit of text, then says how many bytes were
// left out (also the `left_out` ones the caller never kept).
std::shared_ptr<const UnmarshalError> NewUnmarshalError(ErrorRef cause, std::string message, std::string bytes,
                                                        uint64_t left_out = 0);
// How much of an error answer's body is read and kept, and how long the dump of it may grow:
// the bound the failure report prints of an error body.
inline constexpr size_t kErrorBodyLimit = 64 * 1024;
inline constexpr size_t kErrorTextLimit = 64 * 1024;

// "code: message" (core::ReasonLine: the service's parts redacted, the line the program's own),
// then "\n\t" and extra when extra is not empty, then "\ncaused by: " and the cause's text when
// there is a cause.
std::string SprintError(std::string_view code, std::string_view message, std::string_view extra, const ErrorRef& cause);
// The hex-and-text dump of bytes, 16 to a line.
std::string HexDump(std::string_view bytes);

// The texts of several errors, one per line.
std::string JoinErrorTexts(const std::vector<ErrorRef>& errs);

}  // namespace tessel::objstore::sorvaneerr

namespace tessel::objstore::sorvaneerr {
// Shared values, made once; compared by identity or by code.
const std::shared_ptr<const Error>& ErrMissingRegion();
const std::shared_ptr<const Error>& ErrMissingEndpoint();
}  // namespace tessel::objstore::sorvaneerr
