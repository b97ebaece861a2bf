#pragma once
// The host-CLI side's own REST request builder: method, URL, headers, query values, form
// fields, files and a body, turned into one HTTP request of the core's transport.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http.h"
#include "core/io.h"
#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::clisdk::rest {

// A file sent as one part of a multipart form.
struct File {
  std::string Name;                       // file name in the part's headers
  std::shared_ptr<core::Reader> Content;  // closed once the form is built
  std::string Type;                       // empty: "application/octet-stream"
};

// A custom body: none, text or bytes (sent unchanged), a stream, or a value written as JSON.
using BodyValue = std::variant<std::monostate, std::string, std::shared_ptr<core::Reader>, json::Value>;

// Header names in canonical form: each word capitalised ("Content-Type"); a name holding
// characters no header name may hold stays as given.
std::string CanonicalHeaderKey(std::string_view name);

// Names and values as an HTML form query: names in byte order, each name's values in the order
// added, percent-encoded with a blank as "+".
std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values);

class Request {
 public:
  explicit Request(std::string url, std::string method = "GET");

  Request& Method(std::string method);
  // Adds one value; earlier values of the name stay.
  Request& Query(std::string_view name, std::string value);
  Request& Field(std::string_view name, std::string value);
  // Attaches a file under a form field name.
  Request& Attach(std::string_view field_name, File file);
  Request& Body(BodyValue body);
  // Replaces every value of the header by this one.
  Request& Set(std::string_view name, std::string value);

  // The HTTP request, or why it cannot be made. Files and form fields are consumed: a request is
  // built once.
  Result<core::HttpRequest> Build();

  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const core::Headers& header() const { return header_; }

 private:
  Result<std::shared_ptr<core::Reader>> BuildBody(std::optional<int64_t>* length);
  Result<std::string> BuildMultipart();

  std::string method_;
  std::string url_;
  core::Headers header_;
  std::map<std::string, std::vector<std::string>> query_;
  std::map<std::string, std::vector<std::string>> form_;
  std::map<std::string, std::vector<File>> files_;
  BodyValue body_;
};

Request NewRequest(std::string url);
Request PostRequest(std::string url);
Request PutRequest(std::string url);

}  // namespace tessel::clisdk::rest
