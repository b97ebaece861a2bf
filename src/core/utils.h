#pragma once
// Small helpers of the HTTP core shared by the service clients.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace tessel::core {

bool IsJSONMimeType(std::string_view mime_type);
bool IsJSONPatchMimeType(std::string_view mime_type);

// Secrets in a text replaced by "[redacted]", by one table of names in utils.cpp (all matched
// without regard to case): the values of secret headers (Authorization, cookies, X-Auth*,
// X-Api-Key, session tokens, customer keys, ID tokens, ...), the whole text value of secret JSON
// members at any depth, query-style secret values ("password=", "X-Amz-Signature=", ...) and
// secret flag values ("--signature"). The user information ("user:password@") of every URL in
// the text is left out.
std::string RedactSecrets(std::string_view text);
// A request or answer body with its secrets replaced by "[redacted]". A JSON object or array is
// read as JSON and written back compactly: a member the table names as secret loses its whole
// value (text, number, list or object; a null stays), the members of a headers record
// ("headers", "request_headers") are masked by the header names too, every member of a
// credentials record ("credentials", "*_credentials") is masked, a record's "value" is masked when
// the record names it secret (a "path" whose last segment is a secret name, a "type" "encrypted",
// a "name" that is a secret's or an encrypted parameter's), a "NAME=value" text of a secret NAME
// loses its value, and every other text value has
// its query and connection-string secrets ("PWD=...;") masked. Any other body gets the patterns
// of RedactSecrets.
std::string RedactBody(std::string_view body);
// What a dump shows in place of a streamed body, which is left to the transfer: "[N bytes of
// <media type>]" ("[unknown number of bytes of ...]" without a length; no media type reads as
// application/octet-stream).
std::string StreamBodyDump(std::optional<int64_t> size, std::string_view media_type);
// Whether the table above hides the value of a header of this name, or of this query key.
bool IsSecretHeader(std::string_view name);
bool IsSecretQueryKey(std::string_view key);
// The one test of a name, for the dumps and every printer: whether a JSON member, a variable or
// a parameter of this name holds a secret (any case). A word of the table (password, token,
// apikey, secret, ...) counts with no "_" after it, an ending (client_secret, private_key, ...)
// as it stands, a whole name (key, pwd, passwd, pass, passphrase, keytab, ssl_certificate_key)
// alone or as the name's last "_" part, "secret" as any "_" part ("Secret_Thing").
bool IsSecretName(std::string_view name);
// A JSON value redacted in place as RedactBody redacts a body, at every depth: members and
// "NAME=value" texts of secret names, the "value" of a {name, value} pair of a secret name or of
// an encrypted parameter (declared in this value or in one redacted before), and the patterns of
// every other text.
void RedactValue(json::Value& v);
// "NAME=value" with a secret NAME as "NAME=[redacted]", the whole value hidden; anything else as
// it is.
std::string RedactAssignment(std::string_view entry);

// Whole seconds since 1970-01-01 00:00 UTC.
int64_t GetCurrentTime();

// A JSON list turned into query texts. A null value is "nil"; a non-list is refused.
Result<std::vector<std::string>> ConvertSlice(const json::Value& list);
Result<std::vector<std::string>> ConvertSlice(const std::vector<std::string>& list);
Result<std::vector<std::string>> ConvertSlice(const std::vector<int64_t>& list);

// The first non-empty value of a query parameter of a URL; none for an empty URL, an absent or an
// empty value.
Result<std::optional<std::string>> GetQueryParam(const std::string* url_text, std::string_view name);
Result<std::optional<std::string>> GetQueryParam(std::string_view url_text, std::string_view name);
Result<std::optional<int64_t>> GetQueryParamAsInt(const std::string* url_text, std::string_view name);
Result<std::optional<int64_t>> GetQueryParamAsInt(std::string_view url_text, std::string_view name);

// True when the text begins with '{' or '"', or ends with '}' or '"'.
bool HasBadFirstOrLastChar(std::string_view s);

// "The %s property is required but was not specified."
std::string RequiredPropertyMessage(std::string_view name);
// "The %s property is invalid. Please remove any surrounding {, }, or \" characters."
std::string InvalidPropertyMessage(std::string_view name);

inline constexpr const char* kErrorMessageNoAuthenticator = "Authentication information was not properly configured.";

// Standard reason phrase of an HTTP status; empty when it has none.
std::string_view StatusText(int64_t status);

// Canonical form of a header name: each hyphen-separated word capitalised.
std::string CanonicalHeaderKey(std::string_view name);

// Standard base64 (RFC 4648) with padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tessel::core
