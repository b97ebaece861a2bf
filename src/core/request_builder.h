#pragma once
// One HTTP request under construction: method, URL with path parameters, query, headers and a
// body (JSON, text, stream, URL-encoded or multipart form, optionally gzip-compressed).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::core {

// Contents of a form part: a stream (closed after sending), text, or a value to JSON-encode.
using FormContents = std::variant<std::shared_ptr<Reader>, std::string, json::Value>;

struct FormData {
  std::string fileName;
  std::string contentType;
  FormContents contents;
};

// Non-JSON body content accepted by SetBodyContent.
using NonJSONContent = std::variant<std::string, const std::string*, std::shared_ptr<Reader>, json::Value>;

class RequestBuilder {
 public:
  explicit RequestBuilder(std::string method);

  RequestBuilder& WithContext(std::shared_ptr<Context> ctx);
  Status ResolveRequestURL(std::string_view service_url, std::string_view path,
                           const std::map<std::string, std::string>& path_params = {});
  Status ConstructHTTPURL(std::string_view service_url, const std::vector<std::string>& path_segments,
                          const std::vector<std::string>& path_parameters = {});
  RequestBuilder& AddQuery(std::string_view name, std::string value);
  Status AddQuerySlice(std::string_view name, const json::Value& list);
  Status AddQuerySlice(std::string_view name, const std::vector<std::string>& list);
  Status AddQuerySlice(std::string_view name, const std::vector<int64_t>& list);
  RequestBuilder& AddHeader(std::string_view name, std::string value);
  RequestBuilder& AddFormData(std::string_view field_name, std::string file_name, std::string content_type,
                              FormContents contents);
  Status SetBodyContentJSON(const json::Value& content);
  RequestBuilder& SetBodyContentString(std::string text);
  RequestBuilder& SetBodyContentStream(std::shared_ptr<Reader> stream);
  // The first given of the three decides; the content type is not consulted.
  Status SetBodyContent(std::string_view content_type, const json::Value* json_content,
                        const json::Value* json_patch_content, const NonJSONContent* non_json_content);
  Result<HttpRequest> Build();

  std::string Method;
  std::optional<URL> Url;
  Headers Header;
  std::shared_ptr<Reader> Body;
  std::optional<int64_t> BodyLength;  // known for JSON, text and URL-encoded bodies
  std::optional<std::optional<int64_t>> StreamSize;  // set for the caller's stream: its size, if known
  std::vector<std::pair<std::string, std::vector<std::string>>> Query;
  std::vector<std::pair<std::string, std::vector<FormData>>> Form;
  bool EnableGzipCompression = false;
  bool RawBytes = false;  // the answer is a file's bytes, as stored (HttpRequest::raw_bytes)
  bool Followed = false;  // a stream the user follows: no minimum rate (HttpRequest::followed)
  std::shared_ptr<Context> ctx;
};

inline RequestBuilder NewRequestBuilder(std::string method) { return RequestBuilder(std::move(method)); }

// A reader that gzip-compresses the stream as it is read (default level, RFC 1952).
Result<std::shared_ptr<Reader>> NewGzipCompressionReader(std::shared_ptr<Reader> source);

// Fills "{name}" placeholders of a parameterized URL from the provided or default values.
Result<std::string> ConstructServiceURL(std::string_view parameterized_url,
                                        const std::map<std::string, std::string>& default_variables,
                                        const std::map<std::string, std::string>& provided_variables);

// Escapes a multipart part name or file name for its quoted header parameter.
Result<std::string> EscapeFormName(std::string_view name);

}  // namespace tessel::core
