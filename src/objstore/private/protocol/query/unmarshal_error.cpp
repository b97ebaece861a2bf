#include "objstore/private/protocol/query/unmarshal_error.h"

#include <fmt/format.h>

#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"

namespace tessel::objstore::protocol::query {
namespace {

struct xmlErrorResponse {
  std::string Code, Message, RequestID;
};

std::string StartElementText(const xmlutil::XMLNode& n) {
  std::string attrs;
  for (const auto& a : n.Attr) {
    if (!attrs.empty()) attrs += ' ';
    attrs += fmt::format("{{{{{} {}}} {}}}", a.Name.Space, a.Name.Local, a.Value);
  }
  return fmt::format("{{{{{} {}}} [{}]}}", n.Name.Space, n.Name.Local, attrs);
}

}  // namespace

void UnmarshalError(request::Request& r) {
  std::string body;
  uint64_t dropped = 0;
  int status = 0;
  if (r.HTTPResponse) {
    status = r.HTTPResponse->status;
    if (auto& b = r.HTTPResponse->body) {
      auto n = sorvane::ReadBounded(*b, sorvaneerr::kErrorBodyLimit, body);
      b->Close();
      if (n) dropped = *n;
      else body.clear();
    }
  }
  xmlErrorResponse resp;
  auto err = xmlutil::UnmarshalXMLError(body, [&](const xmlutil::XMLNode& first) -> sorvaneerr::ErrorRef {
    if (first.Name.Local == "ErrorResponse") {
      auto text = [&](std::initializer_list<std::string_view> path) {
        const std::string* t = xmlutil::TextAt(first, path);
        return t ? *t : std::string();
      };
      resp.Code = text({"Error", "Code"});
      resp.Message = text({"Error", "Message"});
      resp.RequestID = text({"RequestId"});
      return nullptr;
    }
    if (first.Name.Local == "ServiceUnavailableException") {
      resp.Code = "ServiceUnavailableException";
      resp.Message = "service is unavailable";
      return nullptr;
    }
    return sorvaneerr::Plain("unknown error response tag, " + StartElementText(first));
  }, dropped);
  if (err) {
    r.Error = sorvaneerr::NewRequestFailure(
        sorvaneerr::New("SerializationError", "failed to unmarshal error message", err), status, r.RequestID);
    return;
  }
  std::string id = resp.RequestID.empty() ? r.RequestID : resp.RequestID;
  r.Error = sorvaneerr::NewRequestFailure(sorvaneerr::New(resp.Code, resp.Message, nullptr), status, std::move(id));
}

}  // namespace tessel::objstore::protocol::query
