// Any bytes as a listing answer: the reader and the record filling must never crash, a
// document they accept must fill the same record when read again, and the read that hands the
// entries on as it goes gives the same outcome (the entries put back in order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"
#include "objstore/service/s3/s3.h"
#include "objstore/sorvane/sorvaneutil/sorvaneutil.h"

namespace s3 = tessel::objstore::service::s3;
namespace xu = tessel::objstore::protocol::xmlutil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  s3::ListObjectsV2Output a, b;
  auto ea = xu::UnmarshalXML(s3::ListObjectsV2Output::Info(), &a, doc);
  auto eb = xu::UnmarshalXML(s3::ListObjectsV2Output::Info(), &b, doc);
  if ((ea == nullptr) != (eb == nullptr)) std::abort();
  if (ea == nullptr && !tessel::objstore::sorvaneutil::DeepEqual(a, b)) std::abort();
  (void)tessel::objstore::sorvaneutil::Prettify(a);
  s3::ListObjectsV2Output c, whole;
  std::vector<std::shared_ptr<s3::Object>> handed;
  auto ec = xu::UnmarshalXMLEach(s3::ListObjectsV2Output::Info(), &c, doc, "ListBucketResult", "Contents",
                                 [&](std::shared_ptr<void> e) { handed.push_back(std::static_pointer_cast<s3::Object>(e)); });
  auto ew = xu::UnmarshalXML(s3::ListObjectsV2Output::Info(), &whole, doc, {}, "ListBucketResult");
  if ((ec == nullptr) != (ew == nullptr) || c.Contents) std::abort();
  if (ec != nullptr && ec->ErrorText() != ew->ErrorText()) std::abort();
  if (ec == nullptr) {
    if (!handed.empty()) c.Contents = std::make_shared<std::vector<std::shared_ptr<s3::Object>>>(std::move(handed));
    if (!tessel::objstore::sorvaneutil::DeepEqual(c, whole)) std::abort();
  }
  return 0;
}
