// Fuzz entry of the record decoder: any JSON text either fails to decode with an error or
// decodes into a record whose encoding decodes back to the same encoding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/unmarshal.h"
#include "testapi/records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessel;
  auto raw = json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!raw) return 0;
  std::shared_ptr<testapi::records::Thing> thing;
  if (!core::UnmarshalModel(&*raw, "", &thing)) return 0;
  if (!thing) return 0;
  auto once = lib::model::EncodeRecord(testapi::records::Thing::Info(), thing.get());
  std::shared_ptr<testapi::records::Thing> again;
  if (!core::UnmarshalModel(&once, "", &again) || !again) std::abort();
  auto twice = lib::model::EncodeRecord(testapi::records::Thing::Info(), again.get());
  if (json::ToCompact(once) != json::ToCompact(twice)) std::abort();
  return 0;
}
