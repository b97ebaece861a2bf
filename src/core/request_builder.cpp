/*
 * Collects the pieces of an HTTP request and turns them into an HttpRequest in Build. The setters
 * store state in the builder's public fields, and the work that depends on several of them, such
 * as encoding the form, compressing the body and merging the query, waits until Build. Bodies are
 * pull-based: MultipartReader and GzipReader produce bytes only when the sender calls Read, and
 * either can wrap other readers. A non-empty Form replaces a Body set earlier, and compression is
 * applied after that, so it covers the finished form. The URL has to be set through
 * ResolveRequestURL, ConstructHTTPURL or the Url field before Build is called.
 */
#include "core/request_builder.h"

#include <algorithm>
#include <cstring>
#include <random>

#include <fmt/format.h>
#include <zlib.h>

#include "core/utils.h"
#include "lib/text/quote.h"

namespace tessel::core {
namespace {

// Accepts only printable ASCII without separators: "GET" passes, while "GE T" and "GET/" fail. The
// range test comes first, so a zero byte never reaches strchr, which would match it against the
// terminator of the separator list.
bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (c <= ' ' || c >= 0x7f) return false;
    if (std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// Keeps what follows the last slash: "/tmp/a.png" gives "a.png". A path that ends in a slash gives
// an empty name.
std::string Basename(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A path parameter always stays one segment, "." and ".." included.
std::string SegmentEscape(std::string_view value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return PathEscape(value);
}

// Thirty random bytes become 60 hex digits. The mask limits each draw to one byte and the zero
// padding keeps it at two digits, so the length is fixed.
std::string RandomBoundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 30; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

// Holds compressor state between reads. zs_.next_in points into in_, so in_ must keep its size and
// storage while unread input remains.
class GzipReader : public Reader {
 public:
  explicit GzipReader(std::shared_ptr<Reader> src) : src_(std::move(src)), in_(64 * 1024, '\0') {
    // Zeroed fields leave the allocator hooks null, which makes zlib use its default allocator.
    std::memset(&zs_, 0, sizeof zs_);
    // 15 is the largest window, and adding 16 asks zlib for a gzip header and trailer instead of
    // the zlib wrapper.
    deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  }
  ~GzipReader() override {
    deflateEnd(&zs_);
    Close();
  }

  // Feeds the source to deflate in chunks of up to 64 KiB and returns as soon as some output
  // exists. Zero means the end of the stream, or that the caller gave no room.
  Result<size_t> Read(char* buf, size_t n) override {
    if (finished_ || n == 0) return size_t{0};
    zs_.next_out = reinterpret_cast<Bytef*>(buf);
    // zlib counts in uInt, which can be narrower than size_t, so one call offers at most 1 GiB of
    // room. The caller gets a short read and asks again.
    zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    uInt start = zs_.avail_out;
    // deflate can swallow a whole chunk and emit nothing yet. Returning 0 then would look like the
    // end, so the loop goes on until there is output or the stream is finished. The source is
    // therefore read only while this call has produced nothing, and a source error discards no
    // output.
    for (;;) {
      if (zs_.avail_in == 0 && !src_eof_) {
        auto r = src_->Read(in_.data(), in_.size());
        if (!r) return Fail(r.error());
        // The end of the source switches deflate to Z_FINISH. An empty source still yields a
        // complete gzip stream, made of header, empty data and trailer.
        if (*r == 0) src_eof_ = true;
        zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
        zs_.avail_in = static_cast<uInt>(*r);
      }
      int rc = deflate(&zs_, src_eof_ ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the present buffers, so it is not
      // treated as a failure.
      if (rc == Z_STREAM_END) finished_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(fmt::format("gzip: compression failed ({})", rc));
      size_t produced = start - zs_.avail_out;
      if (produced > 0 || finished_) return produced;
    }
  }

  void Close() override {
    if (src_) src_->Close();
  }

  // The source goes first: if it refuses, the compressor state is left as it was. Input still
  // waiting in in_ belongs to the old pass and is dropped by zeroing avail_in.
  bool Rewind() override {
    if (!src_->Rewind()) return false;
    deflateReset(&zs_);
    zs_.avail_in = 0;
    src_eof_ = false;
    finished_ = false;
    return true;
  }

 private:
  std::shared_ptr<Reader> src_;
  std::string in_;
  z_stream zs_;
  bool src_eof_ = false;
  bool finished_ = false;
};

// The multipart/form-data body, produced as the sender reads it.
class MultipartReader : public Reader {
 public:
  struct Part {
    std::string head;  // boundary line and part headers
    std::string content_type;
    FormContents contents;
  };

  MultipartReader(std::vector<Part> parts, std::string boundary)
      : parts_(std::move(parts)), boundary_(std::move(boundary)) {}
  ~MultipartReader() override { Close(); }

  // Works as a small state machine. Each turn serves the first that applies: bytes in pending_,
  // the open stream, the next part, then the closing boundary. The order matters because StartPart
  // puts a part's headers in pending_ and its stream in stream_, and the headers must go out
  // first.
  Result<size_t> Read(char* buf, size_t n) override {
    size_t filled = 0;
    while (filled < n) {
      if (pos_ < pending_.size()) {
        size_t k = std::min(n - filled, pending_.size() - pos_);
        std::memcpy(buf + filled, pending_.data() + pos_, k);
        pos_ += k;
        filled += k;
        continue;
      }
      if (stream_) {
        auto r = stream_->Read(buf + filled, n - filled);
        if (!r) return Fail(r.error());
        // An exhausted stream is only let go here, not closed; parts_ still holds it, so Rewind
        // can replay it and Close can close it.
        if (*r == 0) {
          stream_.reset();
          continue;
        }
        filled += *r;
        break;  // hand over what the stream gave
      }
      if (next_ < parts_.size()) {
        if (auto st = StartPart(parts_[next_++]); !st) return Fail(st.error());
        continue;
      }
      // closed_ makes the final boundary go out once; after it is drained, Read returns 0.
      if (!closed_) {
        closed_ = true;
        pending_ = fmt::format("\r\n--{}--\r\n", boundary_);
        pos_ = 0;
        continue;
      }
      break;
    }
    return filled;
  }

  // Goes through parts_ rather than stream_, so streams that were never reached are closed as
  // well.
  void Close() override {
    for (auto& p : parts_)
      if (auto* r = std::get_if<std::shared_ptr<Reader>>(&p.contents); r && *r) (*r)->Close();
  }

  // Fails if one stream part cannot start over. Text and JSON parts need no work, since StartPart
  // builds their bytes again from parts_.
  bool Rewind() override {
    for (auto& p : parts_)
      if (auto* r = std::get_if<std::shared_ptr<Reader>>(&p.contents); r && *r && !(*r)->Rewind()) return false;
    next_ = 0;
    pending_.clear();
    pos_ = 0;
    stream_.reset();
    closed_ = false;
    return true;
  }

 private:
  // Loads one part: headers and in-memory contents go to pending_, a stream is left for Read to
  // pull. Contents are copied, not moved out, so that a rewound body can be sent again.
  // Unsupported contents are reported from here, thus while the body is being read and not by
  // Build.
  Status StartPart(Part& p) {
    pending_ = p.head;
    pos_ = 0;
    if (auto* r = std::get_if<std::shared_ptr<Reader>>(&p.contents)) {
      if (!*r) return Fail("Error: unable to determine the type of 'content' provided");
      stream_ = *r;
      return Ok();
    }
    // The part's content type decides the encoding. Under a JSON type the text abc is sent as the
    // JSON string "abc", quotes included; under another type it is sent as it stands.
    bool json_type = IsJSONMimeType(p.content_type) || IsJSONPatchMimeType(p.content_type);
    if (auto* s = std::get_if<std::string>(&p.contents)) {
      pending_ += json_type ? *json::ToRequestBody(json::Value(*s)) : *s;
      return Ok();
    }
    const auto& v = std::get<json::Value>(p.contents);
    if (json_type) {
      auto text = json::ToRequestBody(v);
      if (!text) return std::unexpected(text.error());
      pending_ += *text;
      return Ok();
    }
    // Without a JSON type only a string value has an obvious plain form; numbers, objects and the
    // rest are refused.
    if (v.is_string()) {
      pending_ += v.as_string();
      return Ok();
    }
    return Fail("Error: unable to determine the type of 'content' provided");
  }

  std::vector<Part> parts_;
  std::string boundary_;
  size_t next_ = 0;
  std::string pending_;
  size_t pos_ = 0;
  std::shared_ptr<Reader> stream_;
  bool closed_ = false;
};

}  // namespace

// Makes a name fit between double quotes: a"b becomes a\"b, and a backslash is doubled. CR and LF
// are refused because they would end the header line and let the rest of the name be read as
// further headers.
Result<std::string> EscapeFormName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\r' || c == '\n')
      return Fail(fmt::format("invalid form part name {}: line breaks are not allowed", lib::text::QuoteShown(name)));
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

RequestBuilder::RequestBuilder(std::string method) : Method(std::move(method)) {}

RequestBuilder& RequestBuilder::WithContext(std::shared_ptr<Context> c) {
  ctx = std::move(c);
  return *this;
}

// Fills the placeholders in path, joins it to the service URL and parses the result. An empty path
// uses the service URL alone and leaves path_params unread. Url is assigned only on success, so a
// failure keeps the earlier one.
Status RequestBuilder::ResolveRequestURL(std::string_view service_url, std::string_view path,
                                         const std::map<std::string, std::string>& path_params) {
  if (service_url.empty()) return Fail("service URL is empty");
  std::string url(service_url);
  if (!path.empty()) {
    std::string p(path);
    for (const auto& [name, value] : path_params) {
      // An empty value would leave an empty segment and so address a different resource.
      if (value.empty()) return Fail(fmt::format("path parameter '{}' is empty", name));
      std::string placeholder = "{" + name + "}";
      std::string escaped = SegmentEscape(value);
      // Replaces each occurrence, and resumes after the inserted text so that the scan does not
      // reread what it has just written.
      for (size_t at = p.find(placeholder); at != std::string::npos; at = p.find(placeholder, at + escaped.size()))
        p.replace(at, placeholder.size(), escaped);
    }
    // Leaves one slash at the seam: "/v1/" with "/items" and "/v1" with "items" both give
    // "/v1/items".
    if (url.back() == '/') {
      if (p.front() == '/') p.erase(0, 1);
    } else if (p.front() != '/') {
      url += '/';
    }
    url += p;
  }
  auto parsed = URL::Parse(url);
  if (!parsed) return Fail(fmt::format("error parsing service URL: {}", parsed.error().message()));
  Url = std::move(*parsed);
  return Ok();
}

// Alternates segments and parameters by index: segments "users", "posts" with parameter "7" append
// "/users/7/posts". Segments are appended unescaped, so one may hold several path levels, while
// parameters pass through SegmentEscape.
Status RequestBuilder::ConstructHTTPURL(std::string_view service_url, const std::vector<std::string>& path_segments,
                                        const std::vector<std::string>& path_parameters) {
  if (service_url.empty()) return Fail("service URL is empty");
  auto parsed = URL::Parse(service_url);
  if (!parsed) return Fail(fmt::format("error parsing service URL: {}", parsed.error().message()));
  for (size_t i = 0; i < path_segments.size(); ++i) {
    // An empty segment adds no slash, but the parameter at its index is still appended, which
    // allows two parameters in a row.
    if (!path_segments[i].empty()) parsed->path += "/" + path_segments[i];
    if (i < path_parameters.size()) {
      if (path_parameters[i].empty()) return Fail(fmt::format("path parameter '[{}]' is empty", i));
      parsed->path += "/" + SegmentEscape(path_parameters[i]);
    }
  }
  Url = std::move(*parsed);
  return Ok();
}

// A repeated name adds a value to its existing entry, so names keep the order in which they were
// first added and Build writes one pair per value.
RequestBuilder& RequestBuilder::AddQuery(std::string_view name, std::string value) {
  for (auto& [k, values] : Query) {
    if (k == name) {
      values.push_back(std::move(value));
      return *this;
    }
  }
  Query.emplace_back(std::string(name), std::vector<std::string>{std::move(value)});
  return *this;
}

// Sends the list as a single value: 1, 2, 3 becomes "1,2,3", not three pairs. Nothing is added if
// an element cannot be converted.
Status RequestBuilder::AddQuerySlice(std::string_view name, const json::Value& list) {
  auto texts = ConvertSlice(list);
  if (!texts) return Fail(texts.error());
  std::string joined;
  for (size_t i = 0; i < texts->size(); ++i) {
    if (i) joined += ',';
    joined += (*texts)[i];
  }
  AddQuery(name, std::move(joined));
  return Ok();
}

// Goes through a JSON array so that the typed overloads share the conversion and joining above.
Status RequestBuilder::AddQuerySlice(std::string_view name, const std::vector<std::string>& list) {
  return AddQuerySlice(name, json::Value(json::Array(list.begin(), list.end())));
}

Status RequestBuilder::AddQuerySlice(std::string_view name, const std::vector<int64_t>& list) {
  return AddQuerySlice(name, json::Value(json::Array(list.begin(), list.end())));
}

RequestBuilder& RequestBuilder::AddHeader(std::string_view name, std::string value) {
  Header.Set(name, std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::AddFormData(std::string_view field_name, std::string file_name,
                                            std::string content_type, FormContents contents) {
  // A stream that knows its name supplies the missing file name, cut to its last component so that
  // local directories do not end up in the request. A name given by the caller is kept unchanged.
  if (file_name.empty())
    if (auto* r = std::get_if<std::shared_ptr<Reader>>(&contents); r && *r && !(*r)->Name().empty())
      file_name = Basename((*r)->Name());
  FormData part{std::move(file_name), std::move(content_type), std::move(contents)};
  for (auto& [k, parts] : Form) {
    if (k == field_name) {
      parts.push_back(std::move(part));
      return *this;
    }
  }
  Form.emplace_back(std::string(field_name), std::vector<FormData>{});
  Form.back().second.push_back(std::move(part));
  return *this;
}

Status RequestBuilder::SetBodyContentJSON(const json::Value& content) {
  auto text = json::ToRequestBody(content);
  if (!text) return std::unexpected(text.error());
  // The length has to be taken before the text is moved into the reader. Clearing StreamSize drops
  // what an earlier stream body left behind.
  BodyLength = static_cast<int64_t>(text->size());
  StreamSize.reset();
  Body = MakeStringReader(std::move(*text));
  return Ok();
}

RequestBuilder& RequestBuilder::SetBodyContentString(std::string text) {
  BodyLength = static_cast<int64_t>(text.size());
  StreamSize.reset();
  Body = MakeStringReader(std::move(text));
  return *this;
}

// The outer optional of StreamSize tells that a stream was given, the inner one whether its size
// is known. A null stream clears the body and both sizes.
RequestBuilder& RequestBuilder::SetBodyContentStream(std::shared_ptr<Reader> stream) {
  BodyLength.reset();
  if (stream)
    StreamSize = stream->Size();
  else
    StreamSize.reset();
  Body = std::move(stream);
  return *this;
}

Status RequestBuilder::SetBodyContent(std::string_view, const json::Value* json_content,
                                      const json::Value* json_patch_content, const NonJSONContent* non_json) {
  if (json_content != nullptr) return SetBodyContentJSON(*json_content);
  if (json_patch_content != nullptr) return SetBodyContentJSON(*json_patch_content);
  if (non_json != nullptr) {
    if (auto* s = std::get_if<std::string>(non_json)) {
      SetBodyContentString(*s);
      return Ok();
    }
    if (auto* sp = std::get_if<const std::string*>(non_json)) {
      // A null string pointer, like a null reader below, counts as no content and falls through to
      // the final error.
      if (*sp != nullptr) {
        SetBodyContentString(**sp);
        return Ok();
      }
    } else if (auto* r = std::get_if<std::shared_ptr<Reader>>(non_json)) {
      if (*r) {
        SetBodyContentStream(*r);
        return Ok();
      }
    } else if (auto* v = std::get_if<json::Value>(non_json)) {
      if (v->is_string()) {
        SetBodyContentString(v->as_string());
        return Ok();
      }
      return Fail(fmt::format("Invalid type for non-JSON body content: {}", v->TypeName()));
    }
  }
  return Fail("No body content provided");
}

Result<HttpRequest> RequestBuilder::Build() {
  if (!Form.empty()) {
    auto ct = Header.Get("Content-Type");
    // URL-encoded forms are built in memory, so their length is known and each field must be text.
    // Streams cannot be used there.
    if (ct && *ct == "application/x-www-form-urlencoded") {
      QueryValues values;
      for (const auto& [name, parts] : Form) {
        for (const auto& p : parts) {
          const std::string* s = std::get_if<std::string>(&p.contents);
          const json::Value* v = std::get_if<json::Value>(&p.contents);
          if (s != nullptr) values.emplace_back(name, *s);
          else if (v != nullptr && v->is_string()) values.emplace_back(name, v->as_string());
          else return Fail(fmt::format("form field '{}' must be text in a URL-encoded form", name));
        }
      }
      SetBodyContentString(EncodeQuery(values));
    } else {
      std::string boundary = RandomBoundary();
      std::vector<MultipartReader::Part> parts;
      bool first = true;
      for (const auto& [name, list] : Form) {
        auto escaped_name = EscapeFormName(name);
        if (!escaped_name) return Fail(escaped_name.error());
        for (const auto& p : list) {
          // The CRLF before a later boundary ends the previous part's data, so only the first
          // boundary goes without it.
          std::string head = first ? fmt::format("--{}\r\n", boundary) : fmt::format("\r\n--{}\r\n", boundary);
          first = false;
          head += fmt::format("Content-Disposition: form-data; name=\"{}\"", *escaped_name);
          if (!p.fileName.empty()) {
            auto escaped_file = EscapeFormName(p.fileName);
            if (!escaped_file) return Fail(escaped_file.error());
            head += fmt::format("; filename=\"{}\"", *escaped_file);
          }
          head += "\r\n";
          if (!p.contentType.empty()) {
            // Same rule as for names: a line break here would start a new header inside the part.
            if (p.contentType.find_first_of("\r\n") != std::string::npos)
              return Fail(fmt::format("invalid form part content type {}: line breaks are not allowed", lib::text::QuoteShown(p.contentType)));
            head += fmt::format("Content-Type: {}\r\n", p.contentType);
          }
          head += "\r\n";
          parts.push_back(MultipartReader::Part{std::move(head), p.contentType, p.contents});
        }
      }
      // The total length is not computed for a multipart body, so BodyLength is cleared. The
      // header must carry the same boundary that the part heads were built with.
      Body = std::make_shared<MultipartReader>(std::move(parts), boundary);
      BodyLength.reset();
      Header.Set("Content-Type", "multipart/form-data; boundary=" + boundary);
    }
  }

  // A header that already names gzip suppresses the wrapping, since an encoded body would
  // otherwise be compressed twice. The compressed size is unknown until the body has been read, so
  // the earlier length must not be announced.
  if (Body && EnableGzipCompression && !Header.Contains("Content-Encoding", "gzip")) {
    auto gz = NewGzipCompressionReader(Body);
    if (!gz) return Fail(gz.error());
    Body = *gz;
    BodyLength.reset();
    Header.Add("Content-Encoding", "gzip");
  }

  if (!ValidMethod(Method)) return Fail(fmt::format("net/http: invalid method {}", lib::text::QuoteShown(Method)));
  if (!Url) return Fail("request URL was not set");

  HttpRequest req;
  req.method = Method;
  req.url = *Url;
  req.header = Header;
  if (auto host = Header.Get("Host")) req.host = *host;
  req.body = Body;
  // A length left over without a body is not passed on.
  req.content_length = Body ? BodyLength : std::nullopt;
  if (Body) req.stream_size = StreamSize;
  req.ctx = ctx;
  req.raw_bytes = RawBytes;
  req.followed = Followed;

  // Pairs already in the URL come first, then those from Query. The merge changes the request's
  // URL only; the builder's Url keeps its own query.
  if (!Query.empty()) {
    QueryValues values;
    (void)ParseQuery(req.url.raw_query, &values);  // an unreadable pair is dropped
    for (const auto& [name, list] : Query)
      for (const auto& v : list) values.emplace_back(name, v);
    req.url.raw_query = EncodeQuery(values);
    req.url.force_query = false;
  }
  return req;
}

Result<std::shared_ptr<Reader>> NewGzipCompressionReader(std::shared_ptr<Reader> source) {
  // Refused here because GzipReader calls its source without checking it.
  if (!source) return Fail("gzip: no source stream");
  return std::shared_ptr<Reader>(std::make_shared<GzipReader>(std::move(source)));
}

// Checks the provided names before it substitutes anything, so a misspelt variable gives an error
// listing the known ones instead of being ignored.
Result<std::string> ConstructServiceURL(std::string_view parameterized_url,
                                        const std::map<std::string, std::string>& default_variables,
                                        const std::map<std::string, std::string>& provided_variables) {
  for (const auto& [name, _] : provided_variables) {
    if (default_variables.count(name) == 0) {
      std::string names;
      for (const auto& [k, __] : default_variables) {  // std::map keeps them sorted
        if (!names.empty()) names += ' ';
        names += k;
      }
      return Fail(fmt::format("'{}' is an invalid variable name.\nValid variable names: [{}].", name, names));
    }
  }
  std::string url(parameterized_url);
  // The defaults drive the loop, and a provided value wins over its default. With default
  // region=us, "{region}.host" becomes "us.host", or "eu.host" if region=eu is provided.
  for (const auto& [name, def] : default_variables) {
    auto it = provided_variables.find(name);
    const std::string& value = it != provided_variables.end() ? it->second : def;
    std::string placeholder = "{" + name + "}";
    if (auto at = url.find(placeholder); at != std::string::npos) url.replace(at, placeholder.size(), value);
  }
  return url;
}

}  // namespace tessel::core
