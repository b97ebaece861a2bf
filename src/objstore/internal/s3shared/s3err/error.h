#pragma once
// A request failure of the S3 client with the S3 host id, and the step that wraps failures.
#include <memory>
#include <string>

#include "objstore/sorvane/request/handlers.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::s3shared::s3err {

class RequestFailure : public sorvaneerr::RequestFailure {
 public:
  RequestFailure(std::shared_ptr<const sorvaneerr::RequestFailure> failure, std::string hostID)
      : failure_(std::move(failure)), hostID_(std::move(hostID)) {}
  std::string Code() const override { return failure_->Code(); }
  std::string Message() const override { return failure_->Message(); }
  sorvaneerr::ErrorRef OrigErr() const override { return failure_->OrigErr(); }
  int StatusCode() const override { return failure_->StatusCode(); }
  std::string RequestID() const override { return failure_->RequestID(); }
  std::string HostID() const { return hostID_; }
  std::string ErrorText() const override;

 private:
  std::shared_ptr<const sorvaneerr::RequestFailure> failure_;
  std::string hostID_;
};

// "sorvanesdk.s3.errorHandler": a request failure gets the answer's "X-Amz-Id-2"; any other
// error passes unchanged.
const request::NamedHandler& RequestFailureWrapperHandler();

}  // namespace tessel::objstore::s3shared::s3err
