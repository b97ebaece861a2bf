/*
 * Carries one HTTP exchange from a request to a filled target. DoWithContext builds the request,
 * adds missing headers, sends it and splits on the status: outside 200 to 299 the head of the body
 * goes to the error target or into an ErrorResponse, otherwise the body goes to the result target.
 * A stream target gets the raw bytes, while a JSON or record target gets a document that is parsed
 * as JSON or YAML by what its first bytes look like. Both formats end as json::Value, so
 * Target::Assign does not depend on the format.
 */
#include "clisdk/common/rest/client.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <ostream>

#include "clisdk/common/records/records.h"
#include "core/base_service.h"
#include "core/io.h"
#include "lib/text/trim.h"

namespace tessel::clisdk::rest {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Buffers a stream so that its first bytes can be looked at before they are read.
class BufferedReader : public core::Reader {
 public:
  BufferedReader(std::shared_ptr<core::Reader> in, size_t size) : in_(std::move(in)), size_(size) {}

  size_t size() const { return size_; }

  // Reads until n bytes are buffered or the stream ends or fails; gives what is there.
  std::string_view Peek(size_t n) {
    n = std::min(n, size_);
    while (buf_.size() - pos_ < n && !eof_ && !err_) {
      char tmp[4096];
      const size_t want = std::min(sizeof tmp, n - (buf_.size() - pos_));
      auto got = in_->Read(tmp, want);
      if (!got) {
        // Kept rather than reported, since bytes read before the failure are still to be
        // delivered; Read gives the error once the buffer is empty.
        err_ = got.error();
      } else if (*got == 0) {
        eof_ = true;
      } else {
        buf_.append(tmp, *got);
      }
    }
    // The view points into buf_, so it holds only until the next Peek or Read.
    return std::string_view(buf_).substr(pos_, std::min(n, buf_.size() - pos_));
  }

  Result<size_t> Read(char* out, size_t n) override {
    // Buffered bytes go out first and alone, so a call may give fewer than n: with 10 buffered and
    // n 4096 it gives 10, and the next call reads on from in_.
    if (pos_ < buf_.size()) {
      const size_t k = std::min(n, buf_.size() - pos_);
      std::copy_n(buf_.data() + pos_, k, out);
      pos_ += k;
      if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
      }
      return k;
    }
    if (err_) return std::unexpected(*err_);
    if (eof_) return size_t{0};
    return in_->Read(out, n);
  }

  void Close() override { in_->Close(); }

 private:
  std::shared_ptr<core::Reader> in_;
  size_t size_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  std::optional<Error> err_;
};

struct EndOfInput : ErrorDetail {};

// Plain scalars resolve to null, booleans, integers and floats as a YAML reader would.
json::Value PlainScalar(const std::string& s) {
  static const char* kNull[] = {"", "~", "null", "Null", "NULL"};
  static const char* kTrue[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
  static const char* kFalse[] = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
  for (const char* n : kNull)
    if (s == n) return json::Value();
  for (const char* n : kTrue)
    if (s == n) return json::Value(true);
  for (const char* n : kFalse)
    if (s == n) return json::Value(false);
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // std::from_chars takes no leading plus, so it is skipped: "+12" reads as 12, while a lone "+"
  // leaves nothing to read and stays a string.
  const char* p = *b == '+' ? b + 1 : b;
  int64_t i = 0;
  // The whole text must be used up, so "12abc" is no integer. A number beyond int64_t fails here
  // and is read as a double further down.
  if (auto r = std::from_chars(p, e, i); r.ec == std::errc() && r.ptr == e && p != e) return json::Value(i);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t u = 0;
    if (auto r = std::from_chars(b + 2, e, u, 16); r.ec == std::errc() && r.ptr == e) return json::Value(u);
  }
  static const char* kInf[] = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"};
  for (const char* n : kInf)
    if (s == n) return json::Value(std::numeric_limits<double>::infinity());
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return json::Value(-std::numeric_limits<double>::infinity());
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(std::nan(""));
  // The filter keeps out words that std::from_chars would accept, such as "inf" and "nan". "1.2.3"
  // passes it, but the read stops at the second dot and the text stays a string.
  const bool numeric = std::all_of(p, e, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'; });
  double d = 0;
  if (numeric && p != e && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.'))
    if (auto r = std::from_chars(p, e, d); r.ec == std::errc() && r.ptr == e) return json::Value(d);
  return json::Value(s);
}

json::Value FromNode(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: {
      json::Array a;
      for (const auto& e : n) a.push_back(FromNode(e));
      return json::Value(std::move(a));
    }
    case YAML::NodeType::Map: {
      json::Object o;
      for (const auto& kv : n) o.Set(kv.first.Scalar(), FromNode(kv.second));
      return json::Value(std::move(o));
    }
    case YAML::NodeType::Scalar: {
      const std::string& tag = n.Tag();
      // yaml-cpp gives quoted scalars the tag "!", so "12" in quotes stays text while a bare 12
      // becomes an integer.
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return json::Value(n.Scalar());
      return PlainScalar(n.Scalar());
    }
    default:
      return json::Value();
  }
}

// True when the text holds nothing but blanks, comments and document markers.
bool NoDocument(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    line = lib::text::Trim(line);
    if (!line.empty() && line.front() != '#' && line != "---" && line != "...") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Error MakeErrorResponse(int status, std::string message) {
  auto d = std::make_shared<ErrorResponse>();
  d->StatusCode = status;
  d->Message = std::move(message);
  // The parameter was moved from above, so the text is made from the detail's copy.
  std::string text = fmt::format("Error response from server. Status code: {}; message: {}", status, d->Message);
  return Error(std::move(text), std::move(d));
}

const Error ErrEmptyResponseBody("empty response body", std::make_shared<EmptyResponseBody>());

bool IsEmptyResponseBody(const Error& e) { return e.As<EmptyResponseBody>() != nullptr; }

Target Target::Stream(std::ostream& out) {
  Target t;
  t.kind_ = Kind::kStream;
  t.stream_ = &out;
  return t;
}

Target Target::Json(json::Value& out) {
  Target t;
  t.kind_ = Kind::kJson;
  t.json_ = &out;
  return t;
}

// The void pointer carries no type, so info must describe the very record it points to. Like the
// other targets this one keeps plain pointers, and the record must outlive the call that fills it.
Target Target::Into(const lib::model::RecordInfo& info, void* record) {
  Target t;
  t.kind_ = Kind::kRecord;
  t.info_ = &info;
  t.record_ = record;
  return t;
}

Status Target::Assign(const json::Value& doc) const {
  switch (kind_) {
    case Kind::kJson:
      *json_ = doc;
      return Ok();
    case Kind::kRecord:
      return records::Decode(*info_, doc, record_);
    default:
      return Ok();
  }
}

std::shared_ptr<core::HttpClient> DefaultHTTPClient() {
  static std::once_flag once;
  static std::shared_ptr<core::HttpClient> client;
  // Threads that arrive together wait for one creation and then share the client.
  std::call_once(once, [] { client = core::DefaultHTTPClient(); });
  return client;
}

Client NewClient() { return Client{DefaultHTTPClient(), {}}; }

std::pair<std::shared_ptr<core::Reader>, bool> IsJSONStream(std::shared_ptr<core::Reader> in, size_t window) {
  auto buffered = std::dynamic_pointer_cast<BufferedReader>(in);
  // A reader that already buffers enough is used again; otherwise it is wrapped. The caller must
  // go on with the returned stream, because the peeked bytes have left `in`.
  if (!buffered || buffered->size() < window) buffered = std::make_shared<BufferedReader>(std::move(in), std::max<size_t>(window, 16));
  const std::string_view head = buffered->Peek(window);
  bool json = false;
  for (char c : head) {
    if (IsSpace(c)) continue;
    // The first non-blank byte decides. A bare JSON scalar such as 12 therefore counts as not JSON
    // and goes to the YAML reader.
    json = c == '{' || c == '[';
    break;
  }
  return {buffered, json};
}

Result<json::Value> ParseYAML(std::string_view text) {
  // Tested before loading because yaml-cpp gives a null node for empty text, which would look the
  // same as a document that says null.
  if (NoDocument(text)) return std::unexpected(Error("EOF", std::make_shared<EndOfInput>()));
  try {
    return FromNode(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    return Fail(fmt::format("yaml: {}", e.what()));
  }
}

bool IsEndOfInput(const Error& e) { return e.As<EndOfInput>() != nullptr; }

DoResult Client::DoWithContext(std::shared_ptr<core::Context> ctx, Request& request, const Target& result,
                               const Target& error_target) const {
  DoResult out;
  auto req = request.Build();
  if (!req) {
    out.Err = req.error();
    return out;
  }
  if (ctx) req->ctx = std::move(ctx);
  for (const auto& e : DefaultHeader.entries()) {
    // A header whose first value is empty counts as missing. The media type defaults come after
    // this step so that DefaultHeader wins over them.
    const auto* have = req->header.Values(e.name);
    if (have == nullptr || have->empty() || have->front().empty())
      for (const auto& v : e.values) req->header.Add(e.name, v);
  }
  if (req->header.Get("Accept").value_or("").empty()) req->header.Set("Accept", std::string(kDefaultMediaType));
  if (req->header.Get("Content-Type").value_or("").empty())
    req->header.Set("Content-Type", std::string(kDefaultMediaType));

  const auto http = HTTPClient ? HTTPClient : DefaultHTTPClient();
  auto resp = http->Do(*req);
  if (!resp) {
    out.Err = resp.error();
    return out;
  }
  out.Response = std::move(*resp);
  core::HttpResponse& answer = *out.Response;
  // The real reader is taken out of the answer and an empty one put in its place, so the caller
  // gets the status and headers but no handle on a body that is closed on return.
  std::shared_ptr<core::Reader> body = answer.body ? answer.body : core::MakeStringReader("");
  answer.body = core::MakeStringReader("");
  struct CloseBody {
    std::shared_ptr<core::Reader>& b;
    ~CloseBody() { b->Close(); }
  } close_body{body};

  if (answer.status < 200 || answer.status > 299) {
    // Only the head of an error body is kept: a report shows no more, and a hostile or broken
    // peer may send without end.
    auto head = core::ReadErrorBody(*body, answer.content_length);
    if (head.error) {
      out.Err = Error(fmt::format("Error reading response: {}", head.error->message()));
      return out;
    }
    if (!head.text.empty() && !error_target.empty()) {
      // When the body parses and fits the error target, Err stays unset although the status is a
      // failure, so the caller has to look at Response->status too.
      if (auto doc = json::ParseAnswer(head.text); doc && error_target.Assign(*doc)) return out;
    }
    out.Err = MakeErrorResponse(answer.status, std::move(head.text));
    return out;
  }

  if (result.empty()) return out;
  if (std::ostream* os = result.stream()) {
    char buf[16384];
    for (;;) {
      auto n = body->Read(buf, sizeof buf);
      if (!n) {
        out.Err = n.error();
        return out;
      }
      if (*n == 0) break;
      if (!os->write(buf, static_cast<std::streamsize>(*n))) {
        out.Err = Error("write: the output stream failed");
        return out;
      }
    }
    return out;
  }
  auto [stream, is_json] = IsJSONStream(body, kSniffWindow);
  auto text = core::ReadAll(*stream);
  if (!text) {
    out.Err = text.error();
    return out;
  }
  Result<json::Value> doc;
  if (is_json) {
    json::ParseOptions opts = json::AnswerOptions();
    opts.allow_trailing = true;
    doc = json::Parse(*text, opts);
  } else {
    doc = ParseYAML(*text);
    // An empty body is not taken for JSON, so it ends up here: with 204 that is a success and the
    // target stays as it was, with 200 it gives ErrEmptyResponseBody.
    if (!doc && IsEndOfInput(doc.error())) {
      if (answer.status != 204) out.Err = ErrEmptyResponseBody;
      return out;
    }
  }
  if (!doc) {
    out.Err = doc.error();
    return out;
  }
  if (auto s = result.Assign(*doc); !s) out.Err = s.error();
  return out;
}

}  // namespace tessel::clisdk::rest
