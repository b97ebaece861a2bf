#include "objstore/internal/s3shared/s3err/error.h"

#include <fmt/format.h>

#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::s3shared::s3err {

std::string RequestFailure::ErrorText() const {
  return sorvaneerr::SprintError(
      Code(), Message(), fmt::format("status code: {}, request id: {}, host id: {}", StatusCode(), RequestID(), hostID_),
      OrigErr());
}

const request::NamedHandler& RequestFailureWrapperHandler() {
  static const request::NamedHandler h{"sorvanesdk.s3.errorHandler", [](request::Request& r) {
                                         auto failure = std::dynamic_pointer_cast<const sorvaneerr::RequestFailure>(r.Error);
                                         if (!failure) return;
                                         std::string host_id;
                                         if (r.HTTPResponse) host_id = r.HTTPResponse->header.Get("X-Amz-Id-2").value_or("");
                                         r.Error = std::make_shared<const RequestFailure>(std::move(failure), std::move(host_id));
                                       }};
  return h;
}

}  // namespace tessel::objstore::s3shared::s3err
