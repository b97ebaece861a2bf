#include "objstore/service/s3/customizations.h"

namespace tessel::objstore::service::s3 {

void computeBodyHashes(request::Request&) {}
void add100Continue(request::Request&) {}
void validateSSERequiresSSL(request::Request&) {}
void computeSSEKeyMD5(request::Request&) {}
void computeCopySourceSSEKeyMD5(request::Request&) {}
void buildGetBucketLocation(request::Request&) {}
void copyMultipartStatusOKUnmarshalError(request::Request&) {}
void unmarshalError(request::Request&) {}
sorvaneerr::ErrorRef s3unmarshalXMLError(xmlErrorResponse&, core::Reader&) { return nullptr; }
bool IsEndOfInput(const sorvaneerr::ErrorRef&) { return false; }
const std::shared_ptr<const sorvaneerr::Error>& errSSERequiresSSL() {
  static const auto e = sorvaneerr::New("ConfigError", "cannot send SSE keys over HTTP.", nullptr);
  return e;
}
std::optional<std::string> recordText(const request::Record&, std::string_view) { return std::nullopt; }
bool setRecordText(const request::Record&, std::string_view, std::string) { return false; }

}  // namespace tessel::objstore::service::s3
