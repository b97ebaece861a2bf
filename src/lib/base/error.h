#pragma once
// The error value every module returns. Callers that recognise an error by its kind
// (an authentication failure carrying the answer, a configuration parameter error, ...)
// attach a detail object and test for it with As<T>().
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tessel {

struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), detail_(std::move(detail)) {}

  const std::string& message() const { return message_; }
  const std::string& what() const { return message_; }

  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(detail_.get());
  }
  const std::shared_ptr<const ErrorDetail>& detail() const { return detail_; }

 private:
  std::string message_;
  std::shared_ptr<const ErrorDetail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline Status Ok() { return {}; }

}  // namespace tessel
