// Any bytes as a listing answer: the reader and the record filling must never crash, and a
// document they accept must fill the same record when read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  return 0;
}
