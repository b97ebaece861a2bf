#include "objstore/private/protocol/restxml/restxml.h"

#include "objstore/private/protocol/query/unmarshal_error.h"
#include "objstore/private/protocol/rest/rest.h"
#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"

namespace tessel::objstore::protocol::restxml {
namespace {

bool IsXMLPayload(const std::string& type) { return type.empty() || type == "structure"; }

// The element an answer's document must have at its top: a payload record's member element, else
// the element the output declares; empty: any.
std::string_view RootElement(const shape::RecordInfo& info) {
  if (info.wire == nullptr) return {};
  if (*info.wire->payload) {
    const auto* f = info.FindField(info.wire->payload);
    if (f == nullptr || f->wire == nullptr) return {};
    return *f->wire->location_name ? f->wire->location_name : f->name;
  }
  return info.wire->location_name;
}

}  // namespace

void Build(request::Request& r) {
  rest::Build(r);
  if (!r.ParamsFilled() || r.Params.Info() == nullptr) return;
  if (!IsXMLPayload(rest::PayloadType(r.Params.Info()))) return;
  std::string body;
  if (auto err = xmlutil::BuildXML(*r.Params.Info(), r.Params.Get(), body)) {
    r.Error = sorvaneerr::NewRequestFailure(sorvaneerr::New("SerializationError", "failed to encode rest XML request", err),
                                            0, r.RequestID);
    return;
  }
  if (!body.empty()) r.SetBufferBody(std::move(body));
}

void UnmarshalMeta(request::Request& r) { rest::UnmarshalMeta(r); }

namespace {

// The body step, the elements of `each->first` handed to `each->second` when it is set.
void UnmarshalBody(request::Request& r, const std::pair<std::string, ElementFn>* each) {
  // An earlier step may have found an error document in the answer already.
  if (r.Error || !r.DataFilled() || r.Data.Info() == nullptr || !r.HTTPResponse) return;
  if (!IsXMLPayload(rest::PayloadType(r.Data.Info()))) {
    rest::Unmarshal(r);
    return;
  }
  auto fail = [&](sorvaneerr::ErrorRef cause) {
    r.Error = sorvaneerr::NewRequestFailure(
        sorvaneerr::New("SerializationError", "failed to decode REST XML response", std::move(cause)),
        r.HTTPResponse->status, r.RequestID);
  };
  auto& body = r.HTTPResponse->body;
  if (!body) return;
  auto doc = core::ReadAll(*body);
  body->Close();
  if (!doc) return fail(sorvaneerr::FromError(doc.error()));
  // An output that names its root element takes no other document.
  const auto root = RootElement(*r.Data.Info());
  if (auto err = each != nullptr
                     ? xmlutil::UnmarshalXMLEach(*r.Data.Info(), r.Data.Get(), *doc, root, each->first, each->second)
                     : xmlutil::UnmarshalXML(*r.Data.Info(), r.Data.Get(), *doc, {}, root))
    fail(err);
}

}  // namespace

void Unmarshal(request::Request& r) { UnmarshalBody(r, nullptr); }

request::Option EachElement(std::string member, ElementFn each) {
  auto shared = std::make_shared<const std::pair<std::string, ElementFn>>(std::move(member), std::move(each));
  return [shared](request::Request& r) {
    // A body decoded again (another attempt) starts its elements again.
    auto decoded = std::make_shared<bool>(false);
    r.Handlers.Unmarshal.SwapNamed(request::NamedHandler{UnmarshalHandler().Name, [shared, decoded](request::Request& q) {
      if (*decoded) shared->second(nullptr);
      *decoded = true;
      UnmarshalBody(q, shared.get());
    }});
  };
}

void UnmarshalError(request::Request& r) { query::UnmarshalError(r); }

const request::NamedHandler& BuildHandler() {
  static const request::NamedHandler h{"sorvanesdk.restxml.Build", &Build};
  return h;
}
const request::NamedHandler& UnmarshalMetaHandler() {
  static const request::NamedHandler h{"sorvanesdk.restxml.UnmarshalMeta", &UnmarshalMeta};
  return h;
}
const request::NamedHandler& UnmarshalHandler() {
  static const request::NamedHandler h{"sorvanesdk.restxml.Unmarshal", &Unmarshal};
  return h;
}
const request::NamedHandler& UnmarshalErrorHandler() {
  static const request::NamedHandler h{"sorvanesdk.restxml.UnmarshalError", &UnmarshalError};
  return h;
}

}  // namespace tessel::objstore::protocol::restxml
