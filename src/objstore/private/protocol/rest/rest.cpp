#include "objstore/private/protocol/rest/rest.h"

#include <fmt/format.h>

#include "lib/text/fold.h"
#include "lib/text/trim.h"
#include "objstore/private/protocol/timestamp.h"
#include "objstore/private/protocol/values.h"
#include "objstore/sorvane/body.h"

namespace tessel::objstore::protocol::rest {
namespace {

using shape::FieldInfo;
using shape::Kind;
using shape::RecordInfo;
using sorvaneerr::ErrorRef;

bool Bindable(const FieldInfo& f) { return f.wire != nullptr && f.name[0] >= 'A' && f.name[0] <= 'Z'; }
std::string_view WireName(const FieldInfo& f) { return *f.wire->location_name ? f.wire->location_name : f.name; }

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

struct Binding {
  std::string plain, escaped;
  QueryPairs query;
  core::Headers* header;
};

ErrorRef BindMember(const FieldInfo& f, const void* m, Binding& b) {
  const std::string_view loc = f.wire->location;
  const std::string_view name = WireName(f);
  const ValueContext ctx{loc, loc == "querystring" ? kISO8601TimeFormatName : kRFC822TimeFormatName};
  const Kind kind = shape::KindOf(f);
  if (loc == "querystring" && kind == Kind::TextList) {
    for (const auto& e : **static_cast<const shape::TextList*>(m))
      if (e) b.query.emplace_back(std::string(name), *e);
    return nullptr;
  }
  if (loc == "querystring" && kind == Kind::TextMap) {
    for (const auto& [k, v] : **static_cast<const shape::TextMap*>(m))
      if (v) b.query.emplace_back(k, *v);
    return nullptr;
  }
  if (loc == "headers") {
    if (kind != Kind::TextMap) return nullptr;
    for (const auto& [k, v] : **static_cast<const shape::TextMap*>(m))
      if (v) b.header->Add(std::string(name) + std::string(lib::text::Trim(k)), std::string(lib::text::Trim(*v)));
    return nullptr;
  }
  std::string text;
  if (auto err = ValueToText(f, m, ctx, text)) return err == ErrValueNotSet() ? nullptr : err;
  if (loc == "uri") {
    const std::string plain = "{" + std::string(name) + "}", greedy = "{" + std::string(name) + "+}";
    ReplaceAll(b.plain, plain, text);
    ReplaceAll(b.plain, greedy, text);
    ReplaceAll(b.escaped, plain, EscapePath(text, true));
    ReplaceAll(b.escaped, greedy, EscapePath(text, false));
  } else if (loc == "querystring") {
    std::erase_if(b.query, [&](const auto& p) { return p.first == name; });
    b.query.emplace_back(std::string(name), std::move(text));
  } else if (loc == "header") {
    b.header->Add(lib::text::Trim(name), std::string(lib::text::Trim(text)));
  }
  return nullptr;
}

ErrorRef EncodeError(ErrorRef cause) {
  return sorvaneerr::New("SerializationError", "failed to encode REST request", std::move(cause));
}
ErrorRef DecodeError(ErrorRef cause) {
  return sorvaneerr::New("SerializationError", "failed to decode REST response", std::move(cause));
}

// Fills one member from the first value of its header.
ErrorRef ReadHeader(const FieldInfo& f, std::string_view value, void* m) {
  if (value.empty()) return nullptr;
  return ValueFromText(f, value, m, ValueContext{"header", kRFC822TimeFormatName});
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) { return lib::text::HeaderCaseAscii(name); }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return path.empty() ? std::string() : std::string(path);
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> segs;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    if (seg == "..") {
      if (!segs.empty() && segs.back() != "..") segs.pop_back();
      else if (!rooted) segs.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    pos = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '/';
    out += segs[i];
  }
  if (out.empty()) out = ".";
  if (path.back() == '/' && out != "/") out += '/';
  return out;
}

const FieldInfo* PayloadMember(const RecordInfo& info) {
  if (info.wire == nullptr || !*info.wire->payload) return nullptr;
  return info.FindField(info.wire->payload);
}

std::string PayloadType(const RecordInfo* info) {
  if (info == nullptr) return {};
  const FieldInfo* p = PayloadMember(*info);
  return p && p->wire ? p->wire->type : "";
}

void Build(request::Request& r) {
  if (!r.ParamsFilled() || r.Params.Info() == nullptr) return;
  const RecordInfo& info = *r.Params.Info();
  const void* rec = r.Params.Get();
  auto& url = r.HTTPRequest.url;
  Binding b{url.path, url.path, ParseQuery(url.raw_query), &r.HTTPRequest.header};
  for (const auto& f : info.fields) {
    if (!Bindable(f) || !*f.wire->location) continue;
    const void* m = f.Member(rec);
    if (!f.present(m)) continue;
    if (auto err = BindMember(f, m, b)) {
      url.path = b.escaped;
      r.Error = EncodeError(err);
      return;
    }
  }
  url.raw_query = EncodeQuery(b.query);
  if (!r.Config.DisableRestProtocolURICleaning.value_or(false)) b.escaped = CleanPath(b.escaped);
  url.path = std::move(b.escaped);
  // An answer whose payload is a stream is an object's bytes: asked for and kept as stored.
  if (r.DataFilled() && r.Data.Info() != nullptr)
    if (const FieldInfo* out = PayloadMember(*r.Data.Info()); out != nullptr && shape::KindOf(*out) == Kind::Stream)
      r.HTTPRequest.raw_bytes = true;

  const FieldInfo* p = PayloadMember(info);
  if (p == nullptr || !p->wire || !*p->wire->type || std::string_view(p->wire->type) == "structure") return;
  const void* m = p->Member(rec);
  if (!p->present(m)) return;
  switch (shape::KindOf(*p)) {
    case Kind::Stream: {
      const auto& s = *static_cast<const shape::Stream*>(m);
      if (auto seeker = std::dynamic_pointer_cast<sorvane::ReadSeeker>(s)) r.SetReaderBody(seeker);
      else r.SetStreamingBody(s);
      return;
    }
    case Kind::Text:
      r.SetStringBody(**static_cast<const std::optional<std::string>*>(m));
      return;
    default:
      r.Error = EncodeError(sorvaneerr::Plain(fmt::format("unknown payload type {}", KindName(shape::KindOf(*p)))));
  }
}

ErrorRef UnmarshalResponse(const core::HttpResponse& resp, const RecordInfo& info, void* record,
                           bool lowerCaseHeaderMaps) {
  for (const auto& f : info.fields) {
    if (!Bindable(f)) continue;
    const std::string_view loc = f.wire->location;
    void* m = f.member(record);
    if (loc == "statusCode") {
      if (shape::KindOf(f) == Kind::Int) *static_cast<std::optional<int64_t>*>(m) = resp.status;
    } else if (loc == "header") {
      const auto* values = resp.header.Values(WireName(f));
      if (values == nullptr || values->empty()) continue;
      if (auto err = ReadHeader(f, values->front(), m)) return DecodeError(err);
    } else if (loc == "headers") {
      if (shape::KindOf(f) != Kind::TextMap || resp.header.empty()) continue;
      const std::string_view prefix = WireName(f);
      auto map = std::make_shared<std::map<std::string, std::optional<std::string>>>();
      for (const auto& e : resp.header.entries()) {
        if (!lib::text::StartsWithFoldAscii(e.name, prefix)) continue;
        const std::string key = lowerCaseHeaderMaps ? lib::text::LowerAscii(e.name) : CanonicalHeaderKey(e.name);
        (*map)[key.substr(prefix.size())] = e.values.empty() ? std::string() : e.values.front();
      }
      if (!map->empty()) *static_cast<shape::TextMap*>(m) = std::move(map);
    }
  }
  return nullptr;
}

void UnmarshalMeta(request::Request& r) {
  if (!r.HTTPResponse) return;
  const auto& h = r.HTTPResponse->header;
  r.RequestID = h.Get("X-Amzn-Requestid").value_or("");
  if (r.RequestID.empty()) r.RequestID = h.Get("X-Amz-Request-Id").value_or("");
  if (!r.DataFilled() || r.Data.Info() == nullptr) return;
  if (auto err = UnmarshalResponse(*r.HTTPResponse, *r.Data.Info(), r.Data.Get(), r.Config.LowerCaseHeaderMaps.value_or(false)))
    r.Error = err;
}

void Unmarshal(request::Request& r) {
  if (!r.DataFilled() || r.Data.Info() == nullptr || !r.HTTPResponse) return;
  const RecordInfo& info = *r.Data.Info();
  const FieldInfo* p = PayloadMember(info);
  if (p == nullptr || !p->wire || !*p->wire->type || std::string_view(p->wire->type) == "structure") return;
  void* m = p->member(r.Data.Get());
  auto& body = r.HTTPResponse->body;
  switch (shape::KindOf(*p)) {
    case Kind::Stream:
      // Handed over unread: the caller streams it and closes it.
      *static_cast<shape::Stream*>(m) = body;
      return;
    case Kind::Text: {
      auto all = body ? ReadAll(*body) : Result<std::string>(std::string());
      if (body) body->Close();
      if (!all) {
        r.Error = DecodeError(sorvaneerr::FromError(all.error()));
        return;
      }
      *static_cast<std::optional<std::string>*>(m) = std::move(*all);
      return;
    }
    default:
      if (body) {
        (void)ReadAll(*body);
        body->Close();
      }
      r.Error = DecodeError(sorvaneerr::Plain(fmt::format("unknown payload type {}", KindName(shape::KindOf(*p)))));
  }
}

}  // namespace tessel::objstore::protocol::rest
