// Any bytes as an error answer: the decoder must never crash and always leave a request failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "objstore/private/protocol/restxml/restxml.h"

namespace request = tessel::objstore::request;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto op = std::make_shared<request::Operation>();
  tessel::objstore::client::ClientInfo info;
  info.Endpoint = "http://127.0.0.1:9";
  auto r = request::New({}, info, {}, nullptr, op, {}, {});
  r->HTTPResponse.emplace();
  r->HTTPResponse->status = 500;
  r->HTTPResponse->body = std::make_shared<tessel::core::StringReader>(std::string(reinterpret_cast<const char*>(data), size));
  tessel::objstore::protocol::restxml::UnmarshalError(*r);
  if (!r->Error || !dynamic_cast<const tessel::objstore::sorvaneerr::RequestFailure*>(r->Error.get())) std::abort();
  (void)r->Error->ErrorText();
  return 0;
}
