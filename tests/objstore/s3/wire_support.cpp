/*
 * Builds the S3 client and the filled input records that the wire tests send. NewClient turns a
 * ClientOptions into a session that reads no shared files and hands that session to the service
 * constructor. Fill walks a record's field table, writes a fixed value per member according to its
 * kind, and comes back to itself through FilledElement for nested records. PayloadNamespace reads
 * the same tables without needing a record. None of the functions keeps state between calls.
 */
#include "objstore/s3/wire_support.h"

#include <strings.h>

#include <fstream>
#include <map>
#include <sstream>
#include <optional>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/client/client.h"
#include "objstore/sorvane/defaults/defaults.h"
#include "objstore/sorvane/session/session.h"

namespace tessel::objstore::s3test {
namespace {

using lib::model::FieldInfo;
using shape::Kind;

bool FramedByTransport(const FieldInfo& f) {
  return f.wire != nullptr && std::string_view(f.wire->location) == "header" &&
         ::strcasecmp(f.wire->location_name, "Content-Length") == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Allocates the element by its own table and fills it by recursion. Nothing limits the depth, so a
// record type that contains itself must not be passed.
std::shared_ptr<void> FilledElement(const FieldInfo& f) {
  const auto* elem = f.elem();
  auto r = elem->make();
  Fill(*elem, r.get());
  return r;
}

bool IsRange(const FieldInfo& f) {
  return f.wire != nullptr && std::string_view(f.wire->location) == "header" &&
         ::strcasecmp(f.wire->location_name, "Range") == 0;
}

}  // namespace

std::shared_ptr<service::s3::S3> NewClient(const ClientOptions& o) {
  session::Options opts;
  opts.Config.WithRegion("us-east-1").WithEndpoint(o.endpoint).WithS3ForcePathStyle(true).WithMaxRetries(o.max_retries);
  opts.Config.WithCredentials(o.credentials);
  // Has to follow the With calls, which would otherwise overwrite what extra sets.
  opts.Config.MergeIn(o.extra);
  opts.SharedConfigState = session::SharedConfigState::SharedConfigDisable;
  // An empty list is a set value, unlike the default, and names no file to read.
  opts.SharedConfigFiles = std::vector<std::string>{};
  // ReadFile gives an empty string for a file it cannot open, so a wrong path is passed on as an
  // empty bundle and not as an open error.
  if (!o.ca_file.empty()) opts.CustomCABundle = std::make_shared<core::StringReader>(ReadFile(o.ca_file));
  auto [sess, err] = session::NewSessionWithOptions(std::move(opts));
  if (err) return nullptr;
  return service::s3::New(*sess);
}

// The record must be of the type info describes: the member pointers are cast by kind without a
// check.
void Fill(const lib::model::RecordInfo& info, void* record) {
  const std::string text_suffix = "-1";
  for (const auto& f : info.fields) {
    if (FramedByTransport(f)) continue;
    void* m = f.member(record);
    // Tested before the switch, whose text case would write the member name and "-1", which is no
    // byte range.
    if (IsRange(f)) {
      *static_cast<std::optional<std::string>*>(m) = "bytes=0-7";
      continue;
    }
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
        // The list needs its one slot before put can write index 0.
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

// A URI on the payload member wins over the one on its record type. A payload without an element
// table, such as plain bytes, ends in the empty string.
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
