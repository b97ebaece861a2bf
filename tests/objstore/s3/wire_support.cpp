#include "objstore/s3/wire_support.h"

#include <strings.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/defaults/defaults.h"

namespace tessel::objstore::s3test {
namespace {

using lib::model::FieldInfo;
using shape::Kind;

bool FramedByTransport(const FieldInfo& f) {
  return f.wire != nullptr && std::string_view(f.wire->location) == "header" &&
         ::strcasecmp(f.wire->location_name, "Content-Length") == 0;
}

std::shared_ptr<void> FilledElement(const FieldInfo& f) {
  const auto* elem = f.elem();
  auto r = elem->make();
  Fill(*elem, r.get());
  return r;
}

class Provider : public client::ConfigProvider {
 public:
  explicit Provider(const ClientOptions& o) : o_(o) {}
  client::Config ClientConfig(std::string_view, std::initializer_list<const sorvane::Config*> cfgs) override {
    auto cfg = std::make_shared<sorvane::Config>(defaults::Config());
    cfg->WithRegion("us-east-1").WithEndpoint(o_.endpoint).WithS3ForcePathStyle(true).WithMaxRetries(o_.max_retries);
    cfg->WithCredentials(o_.credentials);
    core::TransportSettings ts;
    ts.ca_file = o_.ca_file;
    ts.proxy_from_environment = false;
    cfg->WithHTTPClient(std::make_shared<core::HttpClient>(std::make_shared<core::CurlTransport>(ts)));
    cfg->MergeIn(o_.extra);
    for (const auto* c : cfgs) cfg->MergeIn(*c);
    client::Config out;
    out.Config = cfg;
    out.Handlers = defaults::Handlers();
    out.Endpoint = o_.endpoint;
    out.SigningRegion = "us-east-1";
    out.SigningNameDerived = true;
    return out;
  }

 private:
  const ClientOptions& o_;
};

}  // namespace

std::shared_ptr<service::s3::S3> NewClient(const ClientOptions& o) {
  Provider p(o);
  return service::s3::New(p);
}

void Fill(const lib::model::RecordInfo& info, void* record) {
  const std::string text_suffix = "-1";
  for (const auto& f : info.fields) {
    if (FramedByTransport(f)) continue;
    void* m = f.member(record);
    switch (shape::KindOf(f)) {
      case Kind::Text:
        *static_cast<std::optional<std::string>*>(m) = std::string(f.name) + text_suffix;
        break;
      case Kind::Int:
        *static_cast<std::optional<int64_t>*>(m) = kFillInt;
        break;
      case Kind::Bool:
        *static_cast<std::optional<bool>*>(m) = true;
        break;
      case Kind::Time:
        *static_cast<std::optional<shape::Time>*>(m) = shape::Time{kFillTime, 0};
        break;
      case Kind::Record:
        f.refs->put(m, 0, FilledElement(f));
        break;
      case Kind::RecordList:
        f.refs->make(m, 1);
        f.refs->put(m, 0, FilledElement(f));
        break;
      case Kind::TextList:
        *static_cast<shape::TextList*>(m) =
            std::make_shared<std::vector<std::optional<std::string>>>(1, std::string(f.name) + text_suffix);
        break;
      case Kind::TextMap:
        *static_cast<shape::TextMap*>(m) =
            std::make_shared<std::map<std::string, std::optional<std::string>>>(
                std::map<std::string, std::optional<std::string>>{{"color", "blue"}});
        break;
      case Kind::Stream:
        *static_cast<shape::Stream*>(m) = std::make_shared<sorvane::BytesReader>(kFillBody);
        break;
    }
  }
}

std::string PayloadNamespace(const lib::model::RecordInfo& info) {
  if (info.wire == nullptr || *info.wire->payload == '\0') return {};
  for (const auto& f : info.fields) {
    if (std::string_view(f.name) != info.wire->payload) continue;
    if (f.wire != nullptr && *f.wire->xml_uri != '\0') return f.wire->xml_uri;
    const auto* elem = f.elem ? f.elem() : nullptr;
    if (elem != nullptr && elem->wire != nullptr) return elem->wire->xml_uri;
  }
  return {};
}

}  // namespace tessel::objstore::s3test
