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

// The one test of a name, wherever it stands (any case). A name is read as its words (split at
// "_", "-", "." and camelCase humps, trailing digits dropped), so every form of a listed name is
// that name: a word (password, passwd, passcode, passphrase, token, secret, apikey,
// authorization, cookie, key, pwd, jwt) as the last word, its plural or the end of a
// run-together last word ("secretkey", "dbpwd"); a whole name (pass, pw, cred, keytab, pass
// phrase, token value, client assertion, auth header, basic auth, jaas config, connection
// string, ...) as the last words, the last one or its plural; "credential" exactly; "pass" run
// together after a word that stores or serves one ("keystorepass", "pgpass"); "secret" as any
// word. A last word that names the form of the value or a copy of it ("password_value",
// "privateKeyPem", "password_confirmation", "apiKeyEncrypted", "tokenJson", also run together:
// "passwordvalue") is left out. A token counted or paged by another
// word ("max_tokens", "next_page_token") is none, nor are keys counted ("max_keys"). A header
// beginning "X-Auth" is secret; "sig" and "signature" are so as query keys and flags; a
// "credentials" record is walked as a JSON member and secret elsewhere.
enum class NamePlace { kMember, kHeader, kQuery, kFlag, kVariable };
bool IsSecret(std::string_view name, NamePlace place);
// A variable, a parameter, the NAME of a "NAME=value" text or the name of a pair.
inline bool IsSecretName(std::string_view name) { return IsSecret(name, NamePlace::kVariable); }
inline bool IsSecretHeader(std::string_view name) { return IsSecret(name, NamePlace::kHeader); }
inline bool IsSecretQueryKey(std::string_view key) { return IsSecret(key, NamePlace::kQuery); }

// Secrets in a text replaced by "[redacted]", each by the test above: the values of "Name: value"
// of secret names (a header line, a YAML member indented, after "- " or after ", ", to the
// line's end; a quoted header to its quote; a block scalar "password: |" with its deeper lines),
// the whole value of secret JSON members (a null stays) and of single-quoted ones
// ("{'password': 'x'}"), "<name>value</name>" elements and those a name or key attribute names
// secret, "name = value" lines, a bearer or basic credential anywhere, the body of a private key
// block wherever it stands, the values of secret "key=" pairs up to
// "&" or ";" (a query, a connection string; a JSON value to its close; else to the text's end)
// and of a set's parameter "<set>.<parameter>=" standing alone (see RedactValue), secret flag
// values ("--password X"), the user information ("user:password@") of every URL, the password of
// "jdbc:oracle:<driver>:user/password@" and of "user:password@host". A JSON document that stands
// whole in the text (also after "word:" or "word=") is redacted as RedactBody does and written
// back compactly; after a secret's name it goes whole. A quoted literal that reads as a JSON
// text is judged as that text. Linear in the text.
std::string RedactSecrets(std::string_view text);
// A failure report as the terminal shows it: RedactSecrets, but a JSON text in which nothing is
// hidden stays as written and a pair's value ends at a line break too (the lines after it stay).
// A text already redacted is unchanged.
std::string RedactReport(std::string_view text);
// The same, the header rule passing over each line `spared` names (a reason line the program
// made, core::ShownReport); every other rule reads it, and the lines around it, as they stand.
using SparedLine = bool (*)(std::string_view line);
std::string RedactReport(std::string_view text, SparedLine spared);
// A request or answer body with its secrets replaced by "[redacted]". A JSON object or array is
// read as an answer is read (bytes that are no UTF-8 kept, nesting bounded) and written back
// compactly, redacted as RedactValue does; text after it is not shown ("[N bytes after the JSON
// value not shown]"), nor is one that cannot be read so ("[body of N bytes not shown:
// <reason>]"). Any other body gets RedactSecrets, or RedactReport where a failure report shows it.
// A body cut at a read limit or a dump's bound (kCut) may close an element past the cut: an
// HTML void element that does not close in it is masked to the cut, as any secret element is.
enum class ShownIn { kTrace, kReport };
enum class BodyEnd { kWhole, kCut };
std::string RedactBody(std::string_view body, ShownIn where = ShownIn::kTrace, BodyEnd end = BodyEnd::kWhole);
// What a dump shows in place of a streamed body, which is left to the transfer: "[N bytes of
// <media type>]" ("[unknown number of bytes of ...]" without a length; no media type reads as
// application/octet-stream).
std::string StreamBodyDump(std::optional<int64_t> size, std::string_view media_type);
// A JSON value redacted in place at every depth: a secret member loses its whole value (text,
// number, flag, list or object; a null stays), the members of a headers record ("headers",
// "request_headers") are judged as headers, every member of a credentials record is masked, a
// record's "value" or "val" and a parameter's "default" (any case) are masked when the record
// names it secret (a "name", else a "key", "param", "field" or "variable", that is a secret's or
// an encrypted parameter's, alone or as "<set>.<parameter>", or any "<set>.<parameter>" unless
// that set was read and declares the parameter of another type; a "type" "encrypted"; a "path"
// whose last segment is a secret member), the second of a [name, value] list of a secret name
// goes, a "NAME=value" text of a secret NAME loses its value, and every other text gets
// RedactSecrets.
void RedactValue(json::Value& v);
// "NAME=value" with a secret NAME as "NAME=[redacted]", the whole value hidden up to the ";" of a
// connection string's next key; any other text as RedactSecrets makes it.
std::string RedactAssignment(std::string_view entry);
// Whether the redaction above would change it in any way (a value masked, a URL's user
// information dropped, a body RedactBody would not show; not a text only written back
// compactly): a file holding one is its owner's alone. A text is judged as RedactBody shows it.
bool HoldsSecret(const json::Value& v);
bool HoldsSecret(std::string_view text);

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
