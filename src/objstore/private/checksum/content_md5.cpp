#include "objstore/private/checksum/content_md5.h"

#include "lib/codec/digest.h"
#include "objstore/private/protocol/protocol.h"
#include "objstore/sorvane/logger.h"

namespace tessel::objstore::checksum {

void AddBodyContentMD5Handler(request::Request& r) {
  auto existing = r.HTTPRequest.header.Get("Content-Md5");
  if (existing && !existing->empty()) return;
  if (r.Config.S3DisableContentMD5Validation.value_or(false) || r.IsPresigned()) return;
  if (!r.Body || !sorvane::IsReaderSeekable(r.Body.get())) {
    if (r.Config.Logger) {
      std::string op = r.Operation ? r.Operation->Name : std::string();
      sorvane::Log(*r.Config.Logger, "Unable to compute Content-MD5 for unseekable body, S3." + op);
    }
    return;
  }
  lib::codec::Digest md5(lib::codec::DigestKind::kMD5);
  auto copied = sorvane::CopySeekableBody(
      [&](std::string_view chunk) -> Status {
        md5.Update(chunk);
        return {};
      },
      *r.Body);
  if (!copied) {
    r.Error = sorvaneerr::New("ContentMD5", "failed to compute body MD5", sorvaneerr::FromError(copied.error()));
    return;
  }
  r.HTTPRequest.header.Set("Content-Md5", protocol::Base64Encode(md5.Final()));
}

}  // namespace tessel::objstore::checksum
