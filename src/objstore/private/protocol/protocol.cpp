#include "objstore/private/protocol/protocol.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "lib/codec/codec.h"
#include "objstore/sorvane/request/validation.h"

namespace tessel::objstore::protocol {
namespace {

// host[:port] by the usual rules, a bracketed IPv6 literal allowed; the error text otherwise.
std::string SplitHostPort(std::string_view hostport, std::string& host, std::string& port) {
  auto missing = [&](const char* why) { return fmt::format("address {}: {}", hostport, why); };
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return missing("missing port in address");
  if (!hostport.empty() && hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return missing("missing ']' in address");
    if (end + 1 == hostport.size()) return missing("missing port in address");
    if (end + 1 != colon) return missing(hostport[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = std::string(hostport.substr(1, end - 1));
  } else {
    host = std::string(hostport.substr(0, colon));
    if (host.find(':') != std::string::npos) return missing("too many colons in address");
  }
  if (host.find_first_of("[]") != std::string::npos) return missing("unexpected '[' or ']' in address");
  port = std::string(hostport.substr(colon + 1));
  if (port.find_first_of("[]") != std::string::npos) return missing("unexpected '[' or ']' in address");
  return {};
}

}  // namespace

bool ValidPortNumber(std::string_view port) {
  std::string_view digits = port;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > 65535) return false;
  }
  if (!port.empty() && port.front() == '-' && v != 0) return false;
  return true;
}

bool ValidHostLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

sorvaneerr::ErrorRef ValidateEndpointHost(std::string_view operation, std::string_view host) {
  request::ErrInvalidParams errs{std::string(operation)};
  std::string hostname(host);
  if (host.find(':') != std::string_view::npos) {
    std::string name, port;
    std::string err = SplitHostPort(host, name, port);
    if (!err.empty()) {
      errs.Add(request::NewErrParamFormat("endpoint", err, host));
      name.clear();
      port.clear();
    }
    if (!ValidPortNumber(port)) errs.Add(request::NewErrParamFormat("endpoint port number", "[0-65535]", port));
    hostname = name;
  }
  std::string_view rest = hostname;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view label = rest.substr(0, dot);
    bool last = dot == std::string_view::npos;
    // Only the last label may be empty: the trailing dot of a fully qualified name.
    if (last && label.empty()) break;
    if (!ValidHostLabel(label)) errs.Add(request::NewErrParamFormat("endpoint host label", "[a-zA-Z0-9-]{1,63}", label));
    if (last) break;
    rest.remove_prefix(dot + 1);
  }
  if (hostname.empty()) errs.Add(request::NewErrParamMinLen("endpoint host", 1));
  if (hostname.size() >= 256) errs.Add(request::NewErrParamMaxLen("endpoint host", 255, host));
  return request::AsValidationError(std::move(errs));
}

void HostPrefixBuilder::Build(request::Request& r) const {
  if (r.Config.DisableEndpointHostPrefix.value_or(false)) return;
  std::string prefix = Prefix;
  if (LabelsFn) {
    for (const auto& [name, value] : LabelsFn()) {
      const std::string ph = "{" + name + "}";
      for (size_t at = prefix.find(ph); at != std::string::npos; at = prefix.find(ph, at + value.size()))
        prefix.replace(at, ph.size(), value);
    }
  }
  r.HTTPRequest.url.host = prefix + r.HTTPRequest.url.host;
  if (!r.HTTPRequest.host.empty()) r.HTTPRequest.host = prefix + r.HTTPRequest.host;
}

std::string GetIdempotencyToken() {
  unsigned char b[16] = {};
  (void)RAND_bytes(b, sizeof b);  // a failed read is not reported
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                     b[15]);
}

bool CanSetIdempotencyToken(const std::optional<std::string>* value, std::string_view idempotency_tag) {
  if (idempotency_tag.empty() || value == nullptr) return false;
  return !value->has_value() || (*value)->empty();
}

std::string Base64Encode(std::string_view bytes) { return lib::codec::Base64Encode(bytes); }

sorvaneerr::ErrorRef Base64Decode(std::string_view text, std::string& out) {
  if (auto fault = lib::codec::Base64Decode(text, out)) return sorvaneerr::Plain(lib::codec::Base64FaultText(*fault));
  return nullptr;
}

void UnmarshalDiscardBody(request::Request& r) {
  if (!r.HTTPResponse || !r.HTTPResponse->body) return;
  char buf[16384];
  while (true) {
    auto n = r.HTTPResponse->body->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  r.HTTPResponse->body->Close();
}

const request::NamedHandler& UnmarshalDiscardBodyHandler() {
  static const request::NamedHandler h{"sorvanesdk.shared.UnmarshalDiscardBody", &UnmarshalDiscardBody};
  return h;
}

}  // namespace tessel::objstore::protocol
