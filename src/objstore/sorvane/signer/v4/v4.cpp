/*
 * Signs HTTP requests with AWS signature version 4, through an Authorization header or, when
 * presigning, through query parameters. SignSDKRequestWithCurrentTime sets up a Signer from the
 * request's configuration and chooses the body; signWithBody fetches the credentials, drops what
 * an earlier presigning left and fills a SigningCtx; SigningCtx::Build then hashes the body,
 * gathers the headers, forms the canonical string and derives the signature. The order matters,
 * because each value must be in the header or query before the text that covers it is formed.
 * Failures come back as an error, which the request-level function stores in r.Error.
 */
#include "objstore/sorvane/signer/v4/v4.h"

#include <cxxabi.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "core/url.h"
#include "core/utils.h"
#include "lib/codec/codec.h"
#include "lib/codec/digest.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"
#include "objstore/private/protocol/rest/escape.h"
#include "objstore/sorvane/body.h"
#include "objstore/sorvane/credentials/credentials.h"
#include "objstore/sorvane/request/request.h"

namespace tessel::objstore::signer::v4 {
namespace {

constexpr std::string_view kMask = "[redacted]";  // as the core masks
// Query keys of an earlier presigning, removed before signing again.
constexpr std::array<std::string_view, 7> kPresignKeys = {
    "X-Amz-Algorithm", "X-Amz-Signature", "X-Amz-Security-Token", "X-Amz-Date",
    "X-Amz-Expires",   "X-Amz-Credential", "X-Amz-SignedHeaders"};
// Used for the error text about an unseekable body. The demangled name comes from malloc and must
// be freed here; if demangling fails, the raw name is returned without the leading "*".
std::string TypeName(const core::Reader& r) {
  const char* raw = typeid(r).name();
  int status = 0;
  char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string out = status == 0 && d != nullptr ? std::string("*") + d : std::string(raw);
  std::free(d);
  return out;
}

// Formats in UTC, as the trailing Z says. The long form takes 16 characters and the short form 8,
// so the buffer has room for either plus the terminator.
std::string FormatTime(Clock::time_point t, bool short_form) {
  time_t secs = Clock::to_time_t(t);
  struct tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  strftime(buf, sizeof buf, short_form ? "%Y%m%d" : "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

void QueryDel(protocol::rest::QueryPairs& q, std::string_view key) {
  std::erase_if(q, [&](const auto& kv) { return kv.first == key; });
}
// Removes every pair with this key before appending one at the end, so the key occurs exactly once
// afterwards.
void QuerySet(protocol::rest::QueryPairs& q, std::string_view key, std::string value) {
  QueryDel(q, key);
  q.emplace_back(std::string(key), std::move(value));
}
// The first pair with the key decides; a later duplicate is not looked at.
bool QueryHasValue(const protocol::rest::QueryPairs& q, std::string_view key) {
  for (const auto& [k, v] : q)
    if (k == key) return !v.empty();
  return false;
}

// Outer blanks go and every run of blanks inside becomes one; only the space counts.
std::string StripExcessSpaces(std::string_view s) {
  // Trimming first means the loop has to deal only with inner runs: "x:a   b " becomes "x:a   b"
  // here and "x:a b" below.
  s = lib::text::Trim(s, " ");
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' && !out.empty() && out.back() == ' ') continue;
    out += s[i];
  }
  return out;
}

// Secret values in the signing log, by the core's redaction: the value of a canonical header
// line "name:value" of a secret header, and every other line (the query, a header moved into
// it) as the core shows a URL.
std::string MaskCanonical(const std::string& canonical) {
  std::string out;
  size_t start = 0;
  // The comparison is <= so that the empty piece after a final newline is handled as a line too;
  // the output keeps the same number of newlines as the input.
  while (start <= canonical.size()) {
    size_t end = canonical.find('\n', start);
    if (end == std::string::npos) end = canonical.size();
    std::string_view line(canonical.data() + start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && core::IsSecretHeader(line.substr(0, colon)))
      out.append(line.substr(0, colon + 1)).append(kMask);
    else
      out.append(core::RedactedURL(line));
    if (end == canonical.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// Working state of a single signing. The views and pointers borrow from the arguments of
// signWithBody, so the object must not outlive that call. `body` itself points to a valid shared
// pointer, which may be empty when there is no body.
struct SigningCtx {
  std::string_view service_name;
  std::string_view region;
  core::HttpRequest* request = nullptr;
  const std::shared_ptr<core::Reader>* body = nullptr;
  protocol::rest::QueryPairs query;
  Clock::time_point time;
  std::chrono::nanoseconds exp_time{0};
  // Keyed by lower-case name and filled by BuildCanonicalHeaders; handed to the caller as the
  // result. The host is signed but has no entry here.
  HeaderValues signed_header_vals;
  bool disable_uri_path_escaping = false;
  credentials::Value value;
  bool is_presign = false;
  bool unsigned_payload = false;

  std::string body_digest;
  std::string signed_headers;
  std::string canonical_headers;
  std::string canonical_string;
  std::string credential_string;
  std::string string_to_sign;
  std::string signature;
  std::string formatted_time;
  std::string formatted_short_time;

  sorvaneerr::ErrorRef Build(bool disable_header_hoisting);
  sorvaneerr::ErrorRef BuildBodyDigest();
  void BuildCanonicalHeaders(const core::Headers& header);
  std::string URIPath() const;
};

bool IsS3Like(std::string_view service) { return service == "s3" || service == "s3-object-lambda"; }

sorvaneerr::ErrorRef SigningCtx::BuildBodyDigest() {
  core::Headers& h = request->header;
  // A digest already in the header is taken as it stands and the body is not read.
  if (auto given = h.Get("X-Amz-Content-Sha256")) {
    body_digest = *given;
    return nullptr;
  }
  bool include_header = unsigned_payload || IsS3Like(service_name) || service_name == "glacier";
  bool s3_presign = is_presign && IsS3Like(service_name);
  const std::shared_ptr<core::Reader>& b = *body;
  if (unsigned_payload || s3_presign) {
    body_digest = kUnsignedPayload;
    // When presigning for S3 the digest goes into the canonical string but not into a header. A
    // header set here would be signed, and whoever uses the URL would have to send it as well.
    if (s3_presign) include_header = false;
  } else if (!b) {
    body_digest = kEmptyStringSHA256;
  } else if (!sorvane::IsReaderSeekable(b.get())) {
    // A stream sent once cannot be hashed first; S3 accepts it with an unsigned payload.
    if (service_name != "s3")
      return sorvaneerr::Plain(
          fmt::format("cannot use unseekable request body {}, for signed request with body", TypeName(*b)));
    body_digest = kUnsignedPayload;
  } else {
    auto& rs = dynamic_cast<sorvane::ReadSeeker&>(*b);
    // Hashing covers the bytes from the current position to the end, not the whole body. The
    // position is kept so that the body can be sent from the same place after the hash.
    auto start = rs.Seek(0, sorvane::Whence::kCurrent);
    if (!start) return sorvaneerr::FromError(start.error());
    auto remaining = sorvane::SeekerLen(rs);
    if (!remaining) return sorvaneerr::FromError(remaining.error());
    lib::codec::Digest md(lib::codec::DigestKind::kSHA256);
    // On the heap, made on first use: a static thread-local array would be zeroed by the loader
    // in every start and every thread, signing or not.
    constexpr size_t kBufSize = 256 * 1024;
    static thread_local std::unique_ptr<char[]> buf;
    if (!buf) buf = std::make_unique_for_overwrite<char[]>(kBufSize);
    int64_t left = *remaining;  // -1: read to the end
    while (left != 0) {
      // Reads at most one buffer at a time and never past the known length. With full reads, 600
      // KiB takes three rounds of 256, 256 and 88 KiB, after which left is 0. An empty body skips
      // the loop and gets the digest of no data.
      size_t want = left > 0 ? static_cast<size_t>(std::min<int64_t>(left, kBufSize)) : kBufSize;
      auto n = rs.Read(buf.get(), want);
      if (!n) return sorvaneerr::FromError(n.error());
      if (*n == 0) break;
      md.Update(std::string_view(buf.get(), *n));
      if (left > 0) left -= static_cast<int64_t>(*n);
    }
    body_digest = lib::codec::HexLower(md.Final());
    if (auto back = rs.Seek(*start, sorvane::Whence::kStart); !back) return sorvaneerr::FromError(back.error());
  }
  // Has to happen before Build copies the headers, or the digest header would be sent without
  // being signed.
  if (include_header) h.Set("X-Amz-Content-Sha256", body_digest);
  return nullptr;
}

void SigningCtx::BuildCanonicalHeaders(const core::Headers& header) {
  std::vector<std::string> names{"host"};
  for (const auto& e : header.entries()) {
    if (IsIgnoredHeader(e.name)) continue;
    std::string lower = lib::text::LowerAscii(e.name);
    if (lower == "host") continue;  // signed from the request's host below
    // Names that differ only in case share one entry, with the values appended in order of
    // appearance: "A: 1" followed by "a: 2" yields the single line "a:1,2". The name is pushed to
    // `names` just the first time, so it is not listed twice.
    auto it = signed_header_vals.find(lower);
    if (it != signed_header_vals.end()) {
      it->second.insert(it->second.end(), e.values.begin(), e.values.end());
      continue;
    }
    names.push_back(lower);
    signed_header_vals.emplace(std::move(lower), e.values);
  }
  // The signed-header list and the canonical lines both follow this order and must agree; "host"
  // and "content-type" give "content-type;host".
  std::sort(names.begin(), names.end());
  signed_headers.clear();
  for (const auto& n : names) {
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += n;
  }
  // Set here because the list is itself part of the signed query, which Build encodes right after
  // this method returns.
  if (is_presign) QuerySet(query, "X-Amz-SignedHeaders", signed_headers);

  canonical_headers.clear();
  for (const auto& n : names) {
    std::string line = n + ":";
    if (n == "host") {
      // signWithBody runs SanitizeHostForHeader before this, so the host is read in the form that
      // call leaves it.
      line += request->host.empty() ? request->url.host : request->host;
    } else {
      const auto& vals = signed_header_vals[n];
      for (size_t i = 0; i < vals.size(); ++i) {
        if (i != 0) line += ',';
        line += lib::text::Trim(vals[i]);
      }
    }
    if (!canonical_headers.empty()) canonical_headers += '\n';
    canonical_headers += StripExcessSpaces(line);
  }
}

std::string SigningCtx::URIPath() const {
  const core::URL& u = request->url;
  std::string uri;
  if (!u.opaque.empty()) {
    // "//host/path": the parts after the host.
    std::vector<std::string_view> parts;
    std::string_view o = u.opaque;
    for (size_t start = 0;;) {
      size_t slash = o.find('/', start);
      parts.push_back(o.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    // For "//host/a/b" the parts are "", "", "host", "a" and "b", so index 3 is the first path
    // segment and the result is "/a/b". With no segment after the host the result stays empty and
    // becomes "/" below.
    for (size_t i = 3; i < parts.size(); ++i) {
      uri += '/';
      uri += parts[i];
    }
  } else {
    uri = u.path;
  }
  if (uri.empty()) uri = "/";
  if (!disable_uri_path_escaping) uri = protocol::rest::EscapePath(uri, false);
  return uri;
}

sorvaneerr::ErrorRef SigningCtx::Build(bool disable_header_hoisting) {
  formatted_time = FormatTime(time, false);
  formatted_short_time = FormatTime(time, true);
  core::HttpRequest& r = *request;
  if (is_presign) {
    QuerySet(query, "X-Amz-Date", formatted_time);
    // The cast drops fractions of a second: 1500 ms gives "1".
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(exp_time).count();
    QuerySet(query, "X-Amz-Expires", std::to_string(secs));
  } else {
    r.header.Set("X-Amz-Date", formatted_time);
  }

  credential_string = fmt::format("{}/{}/{}/aws4_request", formatted_short_time, region, service_name);
  if (is_presign) QuerySet(query, "X-Amz-Credential", value.AccessKeyID + "/" + credential_string);

  if (auto err = BuildBodyDigest()) return err;

  // A copy, so moving headers into the query below changes what is signed as a header but leaves
  // r.header as it was.
  core::Headers unsigned_headers = r.header;
  if (is_presign && !disable_header_hoisting) {
    core::Headers rest;
    for (const auto& e : unsigned_headers.entries()) {
      if (!IsHoistedToQuery(e.name)) {
        rest.SetValues(e.name, e.values);
        continue;
      }
      // The old pairs are removed once, before the loop, so that a header with several values
      // keeps all of them as separate pairs.
      QueryDel(query, e.name);
      for (const auto& v : e.values) query.emplace_back(e.name, v);
    }
    unsigned_headers = std::move(rest);
  }
  BuildCanonicalHeaders(unsigned_headers);

  std::string raw_query = protocol::rest::EncodeQuery(query);
  // Spaces must appear as %20 in the canonical query, not as "+". The search resumes three
  // characters on, just past the inserted text: "a+b+c" becomes "a%20b+c", then "a%20b%20c".
  for (size_t at = raw_query.find('+'); at != std::string::npos; at = raw_query.find('+', at + 3))
    raw_query.replace(at, 1, "%20");
  r.url.raw_query = raw_query;
  r.url.force_query = false;

  // The canonical headers carry no final newline, so the first of the two newlines after them ends
  // the last header line and the second makes the required blank line.
  canonical_string = fmt::format("{}\n{}\n{}\n{}\n\n{}\n{}", r.method, URIPath(), raw_query, canonical_headers,
                                 signed_headers, body_digest);
  string_to_sign = fmt::format("{}\n{}\n{}\n{}", kAuthHeaderPrefix, formatted_time, credential_string,
                               HexSHA256(canonical_string));

  // Each result is the raw key of the next step; only the final signature is turned into hex.
  // Short date, region and service must be the same as in credential_string, or the server derives
  // a different key.
  std::string key = HMACSHA256("AWS4" + value.SecretAccessKey, formatted_short_time);
  key = HMACSHA256(key, region);
  key = HMACSHA256(key, service_name);
  key = HMACSHA256(key, "aws4_request");
  std::string sig = HMACSHA256(key, string_to_sign);
  signature = lib::codec::HexLower(sig);

  if (is_presign) {
    // Appended after the canonical string is formed, since a signature cannot cover itself. The
    // leading "&" is right because presigning has already put several parameters into the query.
    r.url.raw_query += "&X-Amz-Signature=" + signature;
  } else {
    r.header.Set("Authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAuthHeaderPrefix,
                                              value.AccessKeyID, credential_string, signed_headers, signature));
  }
  return nullptr;
}

}  // namespace

std::string HexSHA256(std::string_view data) { return lib::codec::HexLower(lib::codec::SHA256(data)); }

std::string HMACSHA256(std::string_view key, std::string_view data) { return lib::codec::HMACSHA256(key, data); }

// Changes r in place: the headers or the URL query receive the signature, and the signed header
// values are returned. When an error is returned, the header values are empty.
Signer::Result Signer::signWithBody(core::HttpRequest& r, const std::shared_ptr<core::Reader>& body,
                                    std::string_view service, std::string_view region,
                                    std::chrono::nanoseconds exp_time, bool is_presign,
                                    Clock::time_point sign_time) const {
  TimeFn now = currentTimeFn ? currentTimeFn : TimeFn([] { return Clock::now(); });
  SigningCtx ctx;
  ctx.service_name = service;
  ctx.region = region;
  ctx.request = &r;
  ctx.body = &body;
  ctx.query = protocol::rest::ParseQuery(r.url.raw_query);
  std::stable_sort(ctx.query.begin(), ctx.query.end());
  ctx.time = sign_time;
  ctx.exp_time = exp_time;
  ctx.is_presign = is_presign;
  ctx.disable_uri_path_escaping = DisableURIPathEscaping;
  ctx.unsigned_payload = UnsignedPayload;

  bool presigned_before = is_presign && QueryHasValue(ctx.query, "X-Amz-Signature");
  auto auth = r.header.Get("Authorization");
  // The request was signed before, so the time comes from the clock instead of sign_time. When
  // presigning, the earlier parameters are also removed, so that they are not signed again as
  // ordinary query data.
  if (presigned_before || (auth && !auth->empty())) {
    ctx.time = now();
    if (is_presign) {
      for (std::string_view k : kPresignKeys) QueryDel(ctx.query, k);
      r.url.raw_query = protocol::rest::EncodeQuery(ctx.query);
    }
  }

  std::shared_ptr<core::Context> cctx = r.ctx ? r.ctx : core::Context::Background();
  credentials::Retrieved got = Credentials->GetWithContext(*cctx);
  if (got.error) return {{}, got.error};
  ctx.value = std::move(got.value);

  request::SanitizeHostForHeader(r);

  if (is_presign) {
    // Algorithm and session token go in before Build so that the signature covers them. Without a
    // session token, a token parameter already in the query is removed.
    QuerySet(ctx.query, "X-Amz-Algorithm", std::string(kAuthHeaderPrefix));
    if (!ctx.value.SessionToken.empty()) {
      QuerySet(ctx.query, "X-Amz-Security-Token", ctx.value.SessionToken);
    } else {
      QueryDel(ctx.query, "X-Amz-Security-Token");
    }
  } else if (!ctx.value.SessionToken.empty()) {
    r.header.Set("X-Amz-Security-Token", ctx.value.SessionToken);
  }

  if (auto err = ctx.Build(DisableHeaderHoisting)) return {{}, err};

  if (!DisableRequestBodyOverwrite && !is_presign) r.body = body;

  // Tests that all bits of the signing level are set, not just some of them.
  if ((Debug & sorvane::LogLevelDebugSigning) == sorvane::LogLevelDebugSigning && Logger) {
    std::string signed_url;
    if (is_presign)
      signed_url = "\n---[ SIGNED URL ]------------------------------------\n" +
                   core::RedactedURL(r.url.String());
    sorvane::Log(*Logger, fmt::format("DEBUG: Request Signature:\n---[ CANONICAL STRING  ]-----------------------------\n"
                                      "{}\n---[ STRING TO SIGN ]--------------------------------\n{}{}\n"
                                      "-----------------------------------------------------",
                                      MaskCanonical(ctx.canonical_string), ctx.string_to_sign, signed_url));
  }
  // Moves the values out, so ctx must not be used after this line.
  return {std::move(ctx.signed_header_vals), nullptr};
}

void SignSDKRequestWithCurrentTime(request::Request& r, const TimeFn& now, const std::vector<Option>& opts) {
  if (!r.Config.Credentials || r.Config.Credentials == credentials::AnonymousCredentials()) return;
  std::string region = r.ClientInfo.SigningRegion.empty() ? sorvane::StringValue(r.Config.Region)
                                                          : r.ClientInfo.SigningRegion;
  std::string name = r.ClientInfo.SigningName.empty() ? r.ClientInfo.ServiceName : r.ClientInfo.SigningName;

  Signer v4;
  v4.Credentials = r.Config.Credentials;
  v4.Debug = sorvane::Value(r.Config.LogLevel);
  v4.Logger = r.Config.Logger;
  v4.DisableHeaderHoisting = r.NotHoist;
  v4.currentTimeFn = now;
  // For "s3" the path is signed as it stands in the URL; for other names URIPath escapes it once
  // more.
  v4.DisableURIPathEscaping = name == "s3";
  v4.DisableRequestBodyOverwrite = true;
  // The options run last and can override every setting made above, the clock included, which is
  // why the next step reads currentTimeFn again and allows for an empty one.
  for (const auto& o : opts) o(v4);

  Clock::time_point sign_time = v4.currentTimeFn ? v4.currentTimeFn() : Clock::now();
  // The body as the request keeps it: its per-attempt reader when it can seek, else the stream.
  std::shared_ptr<core::Reader> body;
  if (r.Body && sorvane::IsReaderSeekable(r.Body.get())) {
    body = r.GetBody();
    if (!body) body = r.Body;
  } else if (r.Body) {
    body = r.Body;
  }
  // An expiry above zero selects presigning; with zero the signature goes into the Authorization
  // header.
  auto res = v4.signWithBody(r.HTTPRequest, body, name, region, r.ExpireTime, r.ExpireTime.count() > 0, sign_time);
  if (res.error) {
    r.Error = res.error;
    // Cleared so that the values of an earlier successful signing do not remain beside the error;
    // LastSignedAt is left unchanged.
    r.SignedHeaderVals.clear();
    return;
  }
  r.SignedHeaderVals = std::move(res.header);
  r.LastSignedAt = sign_time;
}

void SignSDKRequest(request::Request& r) { SignSDKRequestWithCurrentTime(r, [] { return Clock::now(); }, {}); }

const request::NamedHandler& SignRequestHandler() {
  static const request::NamedHandler h{"v4.SignRequestHandler", SignSDKRequest};
  return h;
}

}  // namespace tessel::objstore::signer::v4
