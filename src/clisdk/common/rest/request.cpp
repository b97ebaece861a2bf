/*
 * Gathers the parts of an HTTP request through chained setters and turns them into a
 * core::HttpRequest in Build. One body source is used, in a fixed order: attached files, sent as a
 * multipart form together with the form fields, then form fields alone, then the value given to
 * Body. The form encodings write their Content-Type into header_, so Build makes the body before
 * it copies the headers. Building reads and closes the attached files, so they serve for one
 * build.
 */
#include "clisdk/common/rest/request.h"

#include <fmt/format.h>

#include <random>

#include "core/url.h"
#include "lib/text/fold.h"
#include "lib/text/quote.h"

namespace tessel::clisdk::rest {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters, 'A' 0x41 to 'a' 0x61, so one range covers
  // both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    // A bare quote would end the quoted parameter early: a"b is written as a\"b.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string RandomBoundary() {
  std::random_device rd;
  std::string out;
  // 30 random bytes as two hex digits each make 60 characters, within the 70 a multipart boundary
  // may have.
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(rd() & 0xff));
  return out;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // A name with a character outside the token set, such as a space, is given back unchanged.
  for (unsigned char c : name)
    if (!IsTokenChar(c)) return std::string(name);
  return lib::text::HeaderCaseAscii(name);
}

std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values) {
  core::QueryValues pairs;
  // The map gives names in sorted order and each list keeps the order of adding: b=2, b=1, a=3
  // goes on as a=3, b=2, b=1.
  for (const auto& [name, list] : values)
    for (const auto& v : list) pairs.emplace_back(name, v);
  return core::EncodeQuery(pairs);
}

Request::Request(std::string url, std::string method) : method_(std::move(method)), url_(std::move(url)) {}

Request& Request::Method(std::string method) {
  method_ = std::move(method);
  return *this;
}

Request& Request::Query(std::string_view name, std::string value) {
  query_[std::string(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Field(std::string_view name, std::string value) {
  form_[std::string(name)].push_back(std::move(value));
  return *this;
}

Request& Request::Attach(std::string_view field_name, File file) {
  files_[std::string(field_name)].push_back(std::move(file));
  return *this;
}

Request& Request::Body(BodyValue body) {
  body_ = std::move(body);
  return *this;
}

Request& Request::Set(std::string_view name, std::string value) {
  header_.Set(CanonicalHeaderKey(name), std::move(value));
  return *this;
}

Result<std::string> Request::BuildMultipart() {
  const std::string boundary = RandomBoundary();
  std::string out;
  bool first = true;
  auto open_part = [&] {
    // The line break before a later boundary belongs to the delimiter and not to the part before
    // it; the first part has none before it.
    out += first ? "--" : "\r\n--";
    out += boundary;
    out += "\r\n";
    first = false;
  };
  // Every file is closed once the form is done, also when a part fails.
  struct Closer {
    std::map<std::string, std::vector<File>>* files;
    ~Closer() {
      for (auto& [name, list] : *files)
        for (auto& f : list)
          if (f.Content) f.Content->Close();
    }
  } closer{&files_};
  for (const auto& [name, list] : files_) {
    for (const auto& f : list) {
      open_part();
      out += fmt::format("Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", EscapeQuotes(name),
                         EscapeQuotes(f.Name));
      out += fmt::format("Content-Type: {}\r\n\r\n", f.Type.empty() ? "application/octet-stream" : f.Type);
      // A file without Content still gets its part, with an empty body.
      if (f.Content) {
        auto data = core::ReadAll(*f.Content);
        if (!data) return std::unexpected(data.error());
        out += *data;
      }
    }
  }
  for (const auto& [name, list] : form_) {
    for (const auto& v : list) {
      open_part();
      out += fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n", EscapeQuotes(name));
      out += v;
    }
  }
  out += first ? "--" : "\r\n--";
  out += boundary;
  out += "--\r\n";
  // Set here because the receiver needs this very boundary to split the parts.
  header_.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
  return out;
}

Result<std::shared_ptr<core::Reader>> Request::BuildBody(std::optional<int64_t>* length) {
  auto text_body = [&](std::string data) -> std::shared_ptr<core::Reader> {
    *length = static_cast<int64_t>(data.size());
    return core::MakeStringReader(std::move(data));
  };
  if (!files_.empty()) {
    auto form = BuildMultipart();
    if (!form) return std::unexpected(form.error());
    return text_body(std::move(*form));
  }
  if (!form_.empty()) {
    header_.Set("Content-Type", "application/x-www-form-urlencoded");
    return text_body(EncodeForm(form_));
  }
  if (auto* s = std::get_if<std::string>(&body_)) return text_body(*s);
  if (auto* r = std::get_if<std::shared_ptr<core::Reader>>(&body_)) {
    if (*r) *length = (*r)->Size();
    return *r;
  }
  if (auto* v = std::get_if<json::Value>(&body_)) return text_body(json::Write(*v));
  return std::shared_ptr<core::Reader>();
}

Result<core::HttpRequest> Request::Build() {
  std::string target = url_;
  // Without added pairs the URL is left as given and not encoded anew.
  if (!url_.empty() && !query_.empty()) {
    auto u = core::URL::Parse(url_);
    if (!u) return std::unexpected(u.error());
    core::QueryValues values;
    // Pairs that do not read are left out, as when the query is read for any other use.
    (void)core::ParseQuery(u->raw_query, &values);
    // Added pairs follow those in the URL: "?a=1" with Query("a", "2") puts both in values, a=1
    // first.
    for (const auto& [name, list] : query_)
      for (const auto& v : list) values.emplace_back(name, v);
    u->raw_query = core::EncodeQuery(values);
    u->force_query = false;
    target = u->String();
  }
  core::HttpRequest req;
  auto body = BuildBody(&req.content_length);
  if (!body) return std::unexpected(body.error());
  req.body = std::move(*body);
  // A null reader means no body, so no length may go with it.
  if (!req.body) req.content_length.reset();

  const std::string method = method_.empty() ? "GET" : method_;
  // A method such as "GET /x" fails on the space. By then the body has been built, so attached
  // files are already read and closed.
  for (unsigned char c : method)
    if (!IsTokenChar(c)) return Fail(fmt::format("net/http: invalid method {}", lib::text::QuoteShown(method)));
  req.method = method;
  auto u = core::URL::Parse(target);
  if (!u) return std::unexpected(u.error());
  req.url = std::move(*u);
  for (const auto& e : header_.entries())
    for (const auto& v : e.values) req.header.Add(e.name, v);
  return req;
}

Request NewRequest(std::string url) { return Request(std::move(url)); }
Request PostRequest(std::string url) { return Request(std::move(url), "POST"); }
Request PutRequest(std::string url) { return Request(std::move(url), "PUT"); }

}  // namespace tessel::clisdk::rest
