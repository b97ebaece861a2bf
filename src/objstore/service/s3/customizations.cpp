/*
 * Prepares S3 requests and decodes S3 answers, as functions that each take the request and change
 * it in place. The ones run before sending read text members of the input record through
 * recordText, add headers to HTTPRequest, or set r.Error. The ones run on an answer read the
 * response body and fill r.Data or r.Error. Error documents go through one ErrorElement mapping,
 * and the end-of-input error tells an answer with no element apart from one that fails to decode.
 * copyMultipartStatusOKUnmarshalError relies on that when it runs unmarshalError over a buffered
 * answer and then restores the body.
 */
#include "objstore/service/s3/customizations.h"

#include <memory>

#include <fmt/format.h>

#include "core/io.h"
#include "core/utils.h"
#include "lib/codec/codec.h"
#include "lib/codec/digest.h"
#include "lib/model/model.h"
#include "objstore/private/protocol/protocol.h"
#include "objstore/private/protocol/xml/xmlutil/xmlutil.h"
#include "objstore/private/shape/shape.h"

namespace tessel::objstore::service::s3 {
namespace {

namespace xmlutil = protocol::xmlutil;

using lib::codec::Digest;
using lib::codec::DigestKind;
using lib::codec::MD5;

// A header that is present but empty counts as missing, so the digest steps below fill it in.
bool HasValue(const core::Headers& h, std::string_view name) {
  auto v = h.Get(name);
  return v && !v->empty();
}


// Go on reading a body after a failure would only repeat it; the bytes read so far are kept.
Status ReadRest(core::Reader& body, std::string& out) {
  char buf[16 * 1024];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n) return std::unexpected(std::move(n.error()));
    // A read of zero bytes is the end of the body, not a failure.
    if (*n == 0) return {};
    out.append(buf, *n);
  }
}

// A failed read only ends the draining; the body is closed all the same.
void DrainAndClose(core::Reader* body) {
  if (body == nullptr) return;
  char buf[16 * 1024];
  for (;;) {
    auto n = body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  body->Close();
}

// Decodes an "Error" element; any other root element does not decode. found: an element was met.
xmlutil::ErrorMapping ErrorElement(xmlErrorResponse& v, bool& found) {
  // The mapping holds references to v and found, so both must outlive its use.
  return [&v, &found](const xmlutil::XMLNode& first) -> sorvaneerr::ErrorRef {
    found = true;
    // The wrong root is reported after found is set, so an ordinary result document yields a
    // decoding error and not the end-of-input one.
    if (first.Name.Local != "Error")
      return sorvaneerr::Plain(fmt::format("expected element type <Error> but have <{}>", first.Name.Local));
    const std::string* code = xmlutil::TextAt(first, {"Code"});
    const std::string* message = xmlutil::TextAt(first, {"Message"});
    // An absent child becomes empty text, not an error; unmarshalError later replaces an empty
    // code.
    v.Code = code ? *code : std::string();
    v.Message = message ? *message : std::string();
    return nullptr;
  };
}

// The customer-key rule of both header pairs.
void computeKeyMD5(std::string_view keyHeader, std::string_view keyMD5Header, std::string key,
                   core::HttpRequest& req) {
  // A key from the input record needs only its digest here. Without one, the header is the source,
  // and its raw value is rewritten as Base64. The variable key stays raw in both cases, because
  // the digest is taken over the raw key and not over its encoded form.
  if (key.empty()) {
    // A key the caller put into the header itself is raw text; the wire wants its Base64 form.
    key = req.header.Get(keyHeader).value_or(std::string());
    if (key.empty()) return;
    req.header.Set(keyHeader, protocol::Base64Encode(key));
  }
  // A digest the caller supplied is kept.
  if (HasValue(req.header, keyMD5Header)) return;
  req.header.Set(keyMD5Header, protocol::Base64Encode(MD5(key)));
}

// One shared object, because IsEndOfInput compares with this very error and not with its text.
const sorvaneerr::ErrorRef& EndOfInput() {
  static const sorvaneerr::ErrorRef e = sorvaneerr::Plain("EOF");
  return e;
}

}  // namespace

// Two kinds of absence: no value when the record is unfilled or has no such text member, and an
// empty string when the member exists but is unset. Callers that need a real value must test for
// both.
std::optional<std::string> recordText(const request::Record& rec, std::string_view member) {
  if (!rec.Filled() || rec.Info() == nullptr) return std::nullopt;
  const lib::model::FieldInfo* f = rec.Info()->FindField(member);
  // The kind check must come before the cast below, which takes the untyped member pointer to be
  // an optional string.
  if (f == nullptr || shape::KindOf(*f) != shape::Kind::Text) return std::nullopt;
  const auto& v = *static_cast<const std::optional<std::string>*>(f->Member(rec.Get()));
  return v.value_or(std::string());
}

// On false the record is unchanged; the kind check guards the cast as in recordText.
bool setRecordText(const request::Record& rec, std::string_view member, std::string value) {
  if (!rec.Filled() || rec.Info() == nullptr) return false;
  const lib::model::FieldInfo* f = rec.Info()->FindField(member);
  if (f == nullptr || shape::KindOf(*f) != shape::Kind::Text) return false;
  *static_cast<std::optional<std::string>*>(f->member(rec.Get())) = std::move(value);
  return true;
}

const std::shared_ptr<const sorvaneerr::Error>& errSSERequiresSSL() {
  static const auto e = sorvaneerr::New("ConfigError", "cannot send SSE keys over HTTP.", nullptr);
  return e;
}

// Tries each ">" as the start of the capture. In
// "<LocationConstraint>eu-west-1</LocationConstraint>" the first one ends the opening tag, the
// next bracket is the "<" of the closing tag, and the text between, "eu-west-1", is returned.
std::optional<std::string> reBucketLocation(std::string_view text) {
  for (size_t gt = text.find('>'); gt != std::string_view::npos; gt = text.find('>', gt + 1)) {
    const size_t end = text.find_first_of("<>", gt + 1);
    // With no bracket left, no later start could match either.
    if (end == std::string_view::npos) return std::nullopt;
    // The length test turns down an empty element, so "<LocationConstraint></LocationConstraint>"
    // gives no value rather than an empty one.
    if (end > gt + 1 && text.substr(end).starts_with("</Location")) return std::string(text.substr(gt + 1, end - gt - 1));
  }
  return std::nullopt;
}

bool IsEndOfInput(const sorvaneerr::ErrorRef& e) { return e != nullptr && e == EndOfInput(); }

// Runs before sending, once the body and any caller headers are in place, since a digest header
// that already has a value is not computed again.
void computeBodyHashes(request::Request& r) {
  if (sorvane::BoolValue(r.Config.S3DisableContentMD5Validation) || r.IsPresigned() || r.Error) return;
  // Hashing consumes the body, so it is done only where CopySeekableBody can seek back to the
  // starting position for the send.
  if (!r.Body || !sorvane::IsReaderSeekable(r.Body.get())) return;
  auto& h = r.HTTPRequest.header;
  const bool wantMD5 = !HasValue(h, "Content-Md5");
  const bool wantSHA = !HasValue(h, "X-Amz-Content-Sha256");
  if (!wantMD5 && !wantSHA) return;
  Digest md5(DigestKind::kMD5);
  Digest sha(DigestKind::kSHA256);
  // One pass over the body feeds both digests.
  auto copied = sorvane::CopySeekableBody(
      [&](std::string_view chunk) -> Status {
        if (wantMD5) md5.Update(chunk);
        if (wantSHA) sha.Update(chunk);
        return {};
      },
      *r.Body);
  // Neither header is set when the pass fails, since the digests would cover only part of the
  // body.
  if (!copied) {
    r.Error = sorvaneerr::New("BodyHashError", "failed to compute body hashes", sorvaneerr::FromError(copied.error()));
    return;
  }
  // The two headers use different encodings: Base64 for the MD5, lower-case hex for the SHA-256.
  if (wantMD5) h.Set("Content-Md5", protocol::Base64Encode(md5.Final()));
  if (wantSHA) h.Set("X-Amz-Content-Sha256", lib::codec::HexLower(sha.Final()));
}

void add100Continue(request::Request& r) {
  if (sorvane::BoolValue(r.Config.S3Disable100Continue)) return;
  constexpr int64_t kThreshold = 2 * 1024 * 1024;
  // An unknown length counts as -1 and so gets no header. A body of exactly 2097152 bytes gets it,
  // one of 2097151 does not.
  if (r.HTTPRequest.content_length.value_or(-1) >= kThreshold) r.HTTPRequest.header.Set("Expect", "100-Continue");
}

void validateSSERequiresSSL(request::Request& r) {
  if (r.HTTPRequest.url.scheme == "https") return;
  auto key = recordText(r.Params, "SSECustomerKey");
  // The copy-source key is looked up only when the first key is missing or empty; one key that is
  // set is enough to refuse the request.
  if (!key || key->empty()) key = recordText(r.Params, "CopySourceSSECustomerKey");
  if (key && !key->empty()) r.Error = errSSERequiresSSL();
}

void computeSSEKeyMD5(request::Request& r) {
  computeKeyMD5("x-amz-server-side-encryption-customer-key", "x-amz-server-side-encryption-customer-key-md5",
                recordText(r.Params, "SSECustomerKey").value_or(std::string()), r.HTTPRequest);
}

void computeCopySourceSSEKeyMD5(request::Request& r) {
  computeKeyMD5("x-amz-copy-source-server-side-encryption-customer-key",
                "x-amz-copy-source-server-side-encryption-customer-key-md5",
                recordText(r.Params, "CopySourceSSECustomerKey").value_or(std::string()), r.HTTPRequest);
}

// Reads the body to its end, so a later step finds nothing left in it.
void buildGetBucketLocation(request::Request& r) {
  if (!r.DataFilled() || !r.HTTPResponse || !r.HTTPResponse->body) return;
  std::string body;
  if (auto st = ReadRest(*r.HTTPResponse->body, body); !st) {
    r.Error = sorvaneerr::New("SerializationError", "failed reading response body", sorvaneerr::FromError(st.error()));
    return;
  }
  // When nothing matches, the member stays as it was and no error is set.
  if (auto location = reBucketLocation(body)) setRecordText(r.Data, "LocationConstraint", std::move(*location));
}

sorvaneerr::ErrorRef s3unmarshalXMLError(xmlErrorResponse& v, core::Reader& body) {
  std::string bytes;
  if (auto st = ReadRest(body, bytes); !st)
    return sorvaneerr::NewUnmarshalError(sorvaneerr::FromError(st.error()), "failed to unmarshal error message",
                                         std::move(bytes));
  bool found = false;
  // Decoding can succeed without meeting an element, as found then shows; that case becomes the
  // end-of-input error, so a null result means an "Error" element was read.
  if (auto err = xmlutil::UnmarshalXMLError(bytes, ErrorElement(v, found))) return err;
  return found ? nullptr : EndOfInput();
}

// Every path through here sets r.Error, and the request failure carries the status and request ID.
void unmarshalError(request::Request& r) {
  if (!r.HTTPResponse) r.HTTPResponse.emplace();
  auto& resp = *r.HTTPResponse;
  std::shared_ptr<core::Reader> body = resp.body ? resp.body : core::MakeStringReader({});
  // Declared after body, so it is destroyed first and the reader is still alive when drained. It
  // covers every return below.
  struct Drain {
    core::Reader* b;
    ~Drain() { DrainAndClose(b); }
  } drain{body.get()};
  const int status = resp.status;
  auto fail = [&](std::string code, std::string message, sorvaneerr::ErrorRef cause) {
    r.Error = sorvaneerr::NewRequestFailure(sorvaneerr::New(std::move(code), std::move(message), std::move(cause)),
                                            status, r.RequestID);
  };

  // A redirect is explained from the settings and the region header alone; its body is drained
  // without being parsed.
  if (status == 301) {
    std::string msg = fmt::format("incorrect region, the bucket is not in '{}' region at endpoint '{}'",
                                  sorvane::StringValue(r.Config.Region), sorvane::StringValue(r.Config.Endpoint));
    if (auto region = resp.header.Get("x-amz-bucket-region"); region && !region->empty())
      msg += fmt::format(", bucket is in '{}' region", *region);
    return fail("BucketRegionError", std::move(msg), nullptr);
  }

  xmlErrorResponse doc;
  sorvaneerr::ErrorRef err;
  // In a success answer an empty body is an error, "empty response payload". For other statuses it
  // is allowed, and the code is then made from the status.
  if (status >= 200 && status < 300) {
    err = s3unmarshalXMLError(doc, *body);
  } else {
    // An empty body is a document without a code here. Only the head of a long one is kept.
    std::string bytes;
    auto dropped = sorvane::ReadBounded(*body, sorvaneerr::kErrorBodyLimit, bytes);
    if (!dropped) {
      err = sorvaneerr::NewUnmarshalError(sorvaneerr::FromError(dropped.error()), "failed to unmarshal error message",
                                          std::move(bytes));
    } else {
      bool found = false;
      // The parser is also given the count of dropped bytes, so it knows whether the text was cut.
      err = xmlutil::UnmarshalXMLError(bytes, ErrorElement(doc, found), *dropped);
    }
  }
  if (err) {
    return fail("SerializationError", IsEndOfInput(err) ? "empty response payload" : "failed to unmarshal error message",
                err);
  }
  // Without a code, both fields come from the status text: 404 "Not Found" gives the code
  // "NotFound" and the message "Not Found".
  if (doc.Code.empty()) {
    const std::string text(core::StatusText(status));
    std::string code;
    for (char c : text)
      if (c != ' ') code += c;
    doc.Code = std::move(code);
    doc.Message = text;
  }
  fail(std::move(doc.Code), std::move(doc.Message), nullptr);
}

// Buffers the whole answer, since the body must be read twice: once as a possible error document
// and once by the normal decoder.
void copyMultipartStatusOKUnmarshalError(request::Request& r) {
  if (!r.HTTPResponse) return;
  auto& resp = *r.HTTPResponse;
  std::string bytes;
  if (resp.body) {
    Status st = ReadRest(*resp.body, bytes);
    resp.body->Close();
    if (!st) {
      r.Error = sorvaneerr::NewRequestFailure(
          sorvaneerr::New("SerializationError", "unable to read response body", sorvaneerr::FromError(st.error())),
          resp.status, r.RequestID);
      // The closed body is replaced by an empty one, so later steps do not read from it. The
      // status stays as received.
      resp.body = core::MakeStringReader({});
      return;
    }
  }
  auto mem = std::make_shared<sorvane::BytesReader>(std::move(bytes));
  resp.body = mem;
  unmarshalError(r);
  const auto* coded = sorvaneerr::AsError(r.Error);
  // Three outcomes follow. A result document fails to decode as "Error", and that failure is
  // cleared. An empty body keeps its error with status 500. A real error document keeps its own
  // code with status 503.
  const bool endOfInput = coded != nullptr && IsEndOfInput(coded->OrigErr());
  if (coded != nullptr && coded->Code() == "SerializationError" && !endOfInput) {
    r.Error = nullptr;  // not an error document: the normal answer
  } else {
    // The retry policy judges the attempt by this status.
    resp.status = endOfInput ? 500 : 503;
  }
  (void)mem->Seek(0, sorvane::Whence::kStart);
  resp.body = mem;
}

}  // namespace tessel::objstore::service::s3
