#include "objstore/private/checksum/content_md5.h"

#include <openssl/evp.h>

#include <memory>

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
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
  auto copied = sorvane::CopySeekableBody(
      [&](std::string_view chunk) -> Status {
        EVP_DigestUpdate(ctx.get(), chunk.data(), chunk.size());
        return {};
      },
      *r.Body);
  if (!copied) {
    r.Error = sorvaneerr::New("ContentMD5", "failed to compute body MD5", sorvaneerr::FromError(copied.error()));
    return;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  r.HTTPRequest.header.Set("Content-Md5",
                           protocol::Base64Encode(std::string_view(reinterpret_cast<char*>(digest), len)));
}

}  // namespace tessel::objstore::checksum
