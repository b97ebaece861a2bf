// Helpers of the HTTP core that need no server: media types, redaction, list and query helpers,
// reading a body whole, the logger, URL building, back-off, service properties and the simple
// authenticators.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fstream>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "core/authenticators.h"
#include "core/base_service.h"
#include "core/context.h"
#include "core/http.h"
#include "core/io.h"
#include "core/logger.h"
#include "core/request_builder.h"
#include "core/retry.h"
#include "core/service_properties.h"
#include "core/url.h"
#include "core/utils.h"
#include "core/redaction_table.h"
#include "fakeplatform/test_env.h"
#include "lib/files/files.h"
#include "lib/props/props.h"

namespace tessel::core {
namespace {

// A time-out too long to add to now is no deadline, never one already passed: the largest
// wait a flag can give (seconds up to the 64-bit limit, saturated by the job tool's clock to
// the largest span) leaves the request open.
TEST(Context, TimeOutsPastTheClocksRangeAreNoDeadline) {
  using namespace std::chrono;
  const Context::Clock::duration cases[] = {
      Context::Clock::duration::max(),
      Context::Clock::duration::max() - Context::Clock::duration(1),
      Context::Clock::duration::max() - (Context::Clock::now().time_since_epoch() / 2),
  };
  for (auto d : cases) {
    auto ctx = Context::WithTimeout(d);
    EXPECT_FALSE(ctx->Done()) << d.count();
    EXPECT_FALSE(ctx->Deadline()) << d.count();
    auto child = Context::WithTimeout(milliseconds(50), ctx);  // a shorter child keeps its own
    EXPECT_TRUE(child->Deadline());
  }
  EXPECT_FALSE(Context::WithDeadline(Context::Clock::time_point::max())->Deadline());
  // a sleep that long ends with the cancel, not at once
  auto ctx = Context::WithCancel();
  std::thread cancel([ctx] {
    std::this_thread::sleep_for(milliseconds(20));
    ctx->Cancel();
  });
  const auto start = Context::Clock::now();
  EXPECT_FALSE(ctx->SleepFor(Context::Clock::duration::max()));
  EXPECT_GE(Context::Clock::now() - start, milliseconds(15));
  cancel.join();
  // an ordinary time-out still passes
  auto short_one = Context::WithTimeout(milliseconds(1));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_TRUE(short_one->Done());
}

TEST(MimeType, JsonAndJsonPatch) {
  struct Case {
    const char* text;
    bool json;
    bool patch;
  } cases[] = {
      {"application/json", true, false},
      {"application/json; charset=utf-8", true, false},
      {"APPLICATION/JSON", true, false},
      {"application/merge-patch+json", true, false},
      {"application/vnd.oriel.asset+json", true, false},
      {"application/vnd.x+json;q=1", true, false},
      {"text/json", false, false},
      {"application/json-patch+json", false, true},
      {"application/json-patch+json; charset=utf-8", false, true},
      {"application/jsonx", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsJSONMimeType(c.text), c.json) << c.text;
    EXPECT_EQ(IsJSONPatchMimeType(c.text), c.patch) << c.text;
  }
}

TEST(RedactSecrets, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"GET / HTTP/1.1\r\nAuthorization: Bearer abc.def\r\nAccept: x\r\n",
       "GET / HTTP/1.1\r\nAuthorization: [redacted]\r\nAccept: x\r\n"},
      {"X-Auth-Token: s3cret\nX-Authorization-Other: v\n", "X-Auth-Token: [redacted]\nX-Authorization-Other: [redacted]\n"},
      // A header line without its blank; a URL or a time at a line's start is none.
      {"sent\nx-api-key:S1\nhttps://h/x?a=1\n12:30 token\n", "sent\nx-api-key:[redacted]\nhttps://h/x?a=1\n12:30 token\n"},
      // A validation report's line names a field, not a key.
      {"o failed validation:\nKey: 'O.ProjectID' Error:Field validation for 'ProjectID' failed on the 'required' tag",
       "o failed validation:\nKey: 'O.ProjectID' Error:Field validation for 'ProjectID' failed on the 'required' tag"},
      {"Cookie: a=1; b=2\r\nSet-Cookie: sid=9\r\nProxy-Authorization: Basic eA==\r\n",
       "Cookie: [redacted]\r\nSet-Cookie: [redacted]\r\nProxy-Authorization: [redacted]\r\n"},
      {"authorization: Bearer low\r\n", "authorization: [redacted]\r\n"},
      // A header is judged by its words as every name is.
      {"My-Authorization: v\r\nX-Refresh-Token: r\r\nX-Session-Token: s\r\nApi-Key: k\r\nX-Request-Id: i\r\n",
       "My-Authorization: [redacted]\r\nX-Refresh-Token: [redacted]\r\nX-Session-Token: [redacted]\r\n"
       "Api-Key: [redacted]\r\nX-Request-Id: i\r\n"},
      {"grant_type=apikey&apikey=abc&x=1", "grant_type=apikey&apikey=[redacted]&x=1"},
      {"access_token=abc", "access_token=[redacted]"},
      {"PassWord=p&q=1", "PassWord=[redacted]&q=1"},
      {"passcode=1\nnext line", "passcode=[redacted]"},
      // A JSON document standing whole in a text is read as a body and written back compactly.
      {R"({"access_token": "abc", "x": 1})", R"({"access_token":"[redacted]","x":1})"},
      {R"({"refresh_token_expiry": 123})", R"({"refresh_token_expiry":123})"},
      {R"(HTTP Error 500 resp {"password": 123456789, "secret": true, "tokens": [1], "n": 1} end)",
       R"(HTTP Error 500 resp {"password":"[redacted]","secret":"[redacted]","tokens":"[redacted]","n":1} end)"},
      {R"(cut: {"password": 123456789, "apikey": {"a": [1]}, "pwd": null, "n": 1)",
       R"(cut: {"password":"[redacted]", "apikey":"[redacted]", "pwd": null, "n": 1)"},
      {R"({"refresh_token_expiry":"abc"})", R"({"refresh_token_expiry":"abc"})"},
      {R"({"password":"a,b","user":"u"})", R"({"password":"[redacted]","user":"u"})"},
      {R"({"apikey":"a\"b,c\\","n":"v"})", R"({"apikey":"[redacted]","n":"v"})"},
      {R"({"API_KEY" : "k"})", R"({"API_KEY":"[redacted]"})"},
      {"nothing secret here", "nothing secret here"},
      {"X-UAA-Authorization: Bearer uaa\r\nx-uaa-authorization: low\r\n",
       "X-UAA-Authorization: [redacted]\r\nx-uaa-authorization: [redacted]\r\n"},
      {R"({"secret_access_key":"s3","access_key_id":"id"})", R"({"secret_access_key":"[redacted]","access_key_id":"id"})"},
      {R"({"git_host":"github","token_value": "ghp_x"})", R"({"git_host":"github","token_value":"[redacted]"})"},
      {R"({"admin":{"SECRET_ACCESS_KEY":"a,b"}})", R"({"admin":{"SECRET_ACCESS_KEY":"[redacted]"}})"},
      // Secrets that themselves look like query secrets, or like JSON: nothing of them is left.
      {R"({"password":"LEAKtoken=x"})", R"({"password":"[redacted]"})"},
      {R"({"password":"LEAKpassword=x&y"})", R"({"password":"[redacted]"})"},
      {R"({"apikey":"LEAKapikey=x","n":1})", R"({"apikey":"[redacted]","n":1})"},
      {R"({"token_value":"LEAKpasscode=1"})", R"({"token_value":"[redacted]"})"},
      {R"({"secret_access_key":"LEAK\",\"token\":\"x"})", R"({"secret_access_key":"[redacted]"})"},
      {"password=LEAK\"token\":\"x\"&q=1", "password=[redacted]&q=1"},
      {"apikey=LEAKtoken=x&q=1", "apikey=[redacted]&q=1"},
      // User information of URLs, up to the authority's last "@".
      {"Invoking op: https://user:pa%40ss@host:8/p?q=1", "Invoking op: https://host:8/p?q=1"},
      {"GET https://u:p@ss@h/x and http://h2/y@z", "GET https://h/x and http://h2/y@z"},
      {R"({"url":"https://u:p@h","mail":"a@b"})", R"({"url":"https://h","mail":"a@b"})"},
      // Object-storage session tokens and customer-provided keys; the key's digest is no secret.
      {"X-Amz-Security-Token: st\r\nx-amz-security-token: low\r\n",
       "X-Amz-Security-Token: [redacted]\r\nx-amz-security-token: [redacted]\r\n"},
      {"X-Amz-Server-Side-Encryption-Customer-Key: k1\r\nX-Amz-Server-Side-Encryption-Customer-Key-Md5: d\r\n",
       "X-Amz-Server-Side-Encryption-Customer-Key: [redacted]\r\nX-Amz-Server-Side-Encryption-Customer-Key-Md5: d\r\n"},
      {"X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key: k2\r\n",
       "X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key: [redacted]\r\n"},
      // One row per further name of the table, in another letter case than declared.
      {"x-openid-connect-id-token: eyJ.a.b\r\nAccept: x\r\n", "x-openid-connect-id-token: [redacted]\r\nAccept: x\r\n"},
      {R"({"Client_Secret":"cs","client_id":"c"})", R"({"Client_Secret":"[redacted]","client_id":"c"})"},
      {R"({"private_key": "-----BEGIN"})", R"({"private_key":"[redacted]"})"},
      {R"({"PASSCODE":"1234"})", R"({"PASSCODE":"[redacted]"})"},
      {R"({"secret":"s","secrets_count":"2"})", R"({"secret":"[redacted]","secrets_count":"2"})"},
      {R"({"Secret_Key":"sk"})", R"({"Secret_Key":"[redacted]"})"},
      {R"({"access_key":"ak","access_key_id":"id"})", R"({"access_key":"[redacted]","access_key_id":"id"})"},
      {R"({"properties":{"account_key":"k1"}})", R"({"properties":{"account_key":"[redacted]"}})"},
      {R"({"request_headers":{"Authorization":"Bearer x","Accept":"y"}})",
       R"({"request_headers":{"Authorization":"[redacted]","Accept":"y"}})"},
      {"GET /v2/asset_files/a?project_id=p&Signature=abc&x=1 HTTP/1.1",
       "GET /v2/asset_files/a?project_id=p&Signature=[redacted]&x=1 HTTP/1.1"},
      {"PUT /b/k?X-Amz-Credential=c&x-amz-signature=0f1e&z=1",
       "PUT /b/k?X-Amz-Credential=[redacted]&x-amz-signature=[redacted]&z=1"},
      {"args: --SIGNATURE s1g --path a", "args: --SIGNATURE [redacted] --path a"},
      {"run --password hunter2 --api-key=k1 --path a --token --name n", "run --password [redacted] --api-key=[redacted] --path a --token --name n"},
      // Every key the one test names secret, in a query or a connection string; the text after
      // a masked value stays, and counts and page tokens are shown.
      {"client_secret=a&secret=b&passwd=c&pass=d&passphrase=e&keytab=f&private_key=g&sig=h&x=1",
       "client_secret=[redacted]&secret=[redacted]&passwd=[redacted]&pass=[redacted]&passphrase=[redacted]&"
       "keytab=[redacted]&private_key=[redacted]&sig=[redacted]&x=1"},
      {"Server=h;Pwd=S;Database=d;dbPwd={a;b};Port=1", "Server=h;Pwd=[redacted];Database=d;dbPwd=[redacted];Port=1"},
      {"max_tokens=5&page_token=p&next_page_token=q&tokenizer=t", "max_tokens=5&page_token=p&next_page_token=q&tokenizer=t"},
      {R"(password={"a":1}&filter={"pwd":2,"b":3})", R"(password=[redacted]&filter={"pwd":"[redacted]","b":3})"},
      // Whole names and parts in a text that is no whole JSON: fragments of ordinary names stay.
      {R"({"pwd":"p1","DB_PASS":"p2","Secret_Thing":"p3","ssl_certificate_key":"p4","compass":"c","keytab_path":"k")",
       R"({"pwd":"[redacted]","DB_PASS":"[redacted]","Secret_Thing":"[redacted]","ssl_certificate_key":"[redacted]","compass":"c","keytab_path":"k")"},
      // Text forms of a name and its value: YAML members indented, in a list or after a comma,
      // "name = value", elements, a quoted header, a bare bearer credential, single-quoted dicts.
      {"conn:\n  host: h\n  password: S1 two\n  - apiKey: S2\nport: 1\n",
       "conn:\n  host: h\n  password: [redacted]\n  - apiKey: [redacted]\nport: 1\n"},
      {"user: u, password: S3\r\nnext: n", "user: u, password: [redacted]\r\nnext: n"},
      {"[db]\npassword = S4 x\nhost = h\nmax_tokens = 5\n", "[db]\npassword = [redacted]\nhost = h\nmax_tokens = 5\n"},
      {"<conn><user>u</user><password>S5</password><ns:secretKey a=\"1\">S6</ns:secretKey></conn>",
       "<conn><user>u</user><password>[redacted]</password><ns:secretKey a=\"1\">[redacted]</ns:secretKey></conn>"},
      {"<token>S7 cut", "<token>[redacted]"},
      {"curl -H 'Authorization: Bearer S8' -H \"X-Api-Key: S9\" -H 'Accept: a/b' x",
       "curl -H 'Authorization: [redacted]' -H \"X-Api-Key: [redacted]\" -H 'Accept: a/b' x"},
      {"sent Bearer eyJhbGciOi.S10-x_y== to h", "sent Bearer [redacted] to h"},
      {"{'user': 'u', 'password': 'S1\\'1', 'pin': 12, 'apikey': 98765, 'n': None}",
       "{'user': 'u', 'password': '[redacted]', 'pin': 12, 'apikey': '[redacted]', 'n': None}"},
      // JSON after "word:" or "word=" inside a text is read as JSON; after a secret's name it
      // goes whole, to the text's end where it does not close.
      {R"(invalid: {"p":{"name":"DB_PASSWORD","value":"S11"}} at 3)", R"(invalid: {"p":{"name":"DB_PASSWORD","value":"[redacted]"}} at 3)"},
      {R"(patch=[{"op":"add","path":"/password","value":"S12"}]&x=1)", R"(patch=[{"op":"add","path":"/password","value":"[redacted]"}]&x=1)"},
      {R"(rejected password: {"v":"S13","w":{"x":1}} now)", "rejected password: [redacted] now"},
      {R"(rejected apikey = {"v":"S14", "cut)", "rejected apikey = [redacted]"},
      {R"(password={"a":{"b":"S15"},"c":"S16"}&q=1)", "password=[redacted]&q=1"},
      // Passwords before "@" outside a URL: an Oracle address, user:password@host.
      {"url jdbc:oracle:thin:scott/S17@db:1521/s and jdbc:oracle:thin:@//db:1521/s",
       "url jdbc:oracle:thin:scott/[redacted]@db:1521/s and jdbc:oracle:thin:@//db:1521/s"},
      {"connect u:S18@host failed; git@h:o/r kept", "connect u:[redacted]@host failed; git@h:o/r kept"},
      // A value masked before keeps the text after it; a masked pair runs to the text's end.
      {R"(Get "http://h/o?sig=[redacted]&a=1": EOF)", R"(Get "http://h/o?sig=[redacted]&a=1": EOF)"},
      {"token=S19 and the rest\nof the text", "token=[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.out) << c.in;
}

// A JSON body goes member by member: every name of the table, each kind of value, at every
// depth of objects and lists, loses its whole value; its neighbour and the other names stay.
TEST(RedactBody, EveryNameEveryValueEveryDepth) {
  struct Name {
    const char* name;
    bool secret;
  } names[] = {
      {"password", true},      {"password2", true},       {"Pass_Word", true},     {"apikey", true},
      {"API_KEY", true},       {"access_token", true},    {"tokens", true},        {"refresh_token_expiry", false},
      {"client_secret", true}, {"private_key", true},     {"passcode", true},      {"secret", true},
      {"token_value", true},   {"secret_access_key", true}, {"access_key_id", false}, {"account_key", true},
      {"authorization", true}, {"name", false},           {"secret_key", true},    {"proxy_authorization", true},
      {"pwd", true},           {"PASSWD", true},          {"pass", true},          {"Passphrase", true},
      {"keytab", true},        {"ssl_certificate_key", true}, {"db_pass", true},   {"S3_KEY", true},
      {"key", true},           {"MY_SECRET", true},       {"secret_thing", true},  {"compass", false},
      {"passenger", false},    {"keytab_path", false},    {"keyword", false},      {"monkey", true},
      {"pwd_dir", false},      {"ssl_certificate", false}, {"secrets_count", false},
      // Every form of a listed name is the name: camelCase humps, "-" and "." split it too.
      {"privateKey", true},    {"private-key", true},     {"sslCertificateKey", true}, {"ssl-certificate-key", true},
      {"dbPwd", true},         {"db-pwd", true},          {"userPass", true},      {"pass-phrase", true},
      {"key-tab", true},       {"api-key", true},         {"x-api-key", true},     {"X-Api-Key", true},
      {"cookie", true},        {"set-cookie", true},      {"APIKey", true},        {"db.password", true},
      {"clientSecret", true},  {"sort_key", true},        {"credentials_count", false},
      // Counts and page tokens are no secret.
      {"tokenizer", false},    {"tokenCount", false},     {"max_tokens", false},   {"prompt_tokens", false},
      {"total_tokens", false}, {"next_page_token", false}, {"page_token", false},   {"nextPageToken", false},
      // Plurals, run-together names, a word after the secret's that names its form, further words.
      {"apiKeys", true},       {"api_keys", true},        {"private_keys", true},  {"ssh_keys", true},
      {"apikeys", true},       {"SECRETKEY", true},       {"secretkey", true},     {"privatekey", true},
      {"sshkey", true},        {"accesskey", true},       {"encryptionkey", true}, {"masterkey", true},
      {"dbpwd", true},         {"keystorepass", true},    {"truststorepass", true}, {"pgpass", true},
      {"password_value", true}, {"passwordValue", true},  {"apiKeyValue", true},   {"privateKeyPem", true},
      {"credential", true},    {"jwt", true},             {"client_assertion", true}, {"auth_header", true},
      {"connection_string", true}, {"id_jwts", true},     {"password_policy", false}, {"max_keys", false},
      {"credential_id", false}, {"bypass", false},        {"value", false},        {"key_count", false},
      {"password_confirmation", true}, {"passwordConfirm", true}, {"password_enc", true}, {"apiKeyEncrypted", true},
      {"tokenJson", true},     {"credentialsJson", true}, {"passwordvalue", true},  {"privatekeypem", true},
      {"pw", true},            {"db_pw", true},           {"creds", true},         {"cred", true},
      {"basic_auth", true},    {"sasl_jaas_config", true}, {"context", false},     {"metadata", false},
      // Connection properties' names of a keystore, a key file's content, a private key; a
      // store's copies of the signed request; the names left shown on purpose.
      {"keystore", true},      {"ssl_keystore", true},    {"keyStore", true},      {"keystore_path", false},
      {"passphrase_file_content", true}, {"ssl_key_file_content", true}, {"keytab_file_content", true},
      {"ssl_certificate_file_content", false}, {"key_file", false}, {"private_key_file", true},
      {"privateKeyPath", true}, {"private_key_id", false}, {"SignatureProvided", true}, {"StringToSign", true},
      {"StringToSignBytes", true}, {"CanonicalRequest", true}, {"CanonicalRequestBytes", true},
      {"AWSAccessKeyId", false}, {"auth", false},        {"pin", false},          {"otp", false},
      {"sid", false},          {"dsn", false},
  };
  struct Value {
    const char* type;
    const char* json;
  } values[] = {{"text", R"("S-1")"}, {"number", "98765432"}, {"list", R"(["S-1",2])"},
                {"object", R"({"v":"S-1","w":{"x":1}})"}, {"bool", "true"}, {"false", "false"}, {"null", "null"}};
  // Where the member stands: "%s" is the object that holds it, beside a member that stays.
  const char* depths[] = {"%s", R"({"a":%s})", R"({"a":[1,{"b":%s}]})", R"([{"a":{"b":{"c":[%s]}}}])",
                          R"({"a":[{"b":[{"c":[{"d":[{"e":%s}]}]}]}]})"};
  for (const Name& n : names)
    for (const Value& v : values)
      for (const char* depth : depths) {
        auto at = [&](const std::string& value) {
          std::string holder = std::string(R"({")") + n.name + R"(":)" + value + R"(,"kept":"K"})";
          std::string out = depth;
          out.replace(out.find("%s"), 2, holder);
          return out;
        };
        const std::string masked = n.secret && std::string_view(v.type) != "null" ? R"("[redacted]")" : v.json;
        EXPECT_EQ(RedactBody(at(v.json)), at(masked)) << n.name << " as " << v.type << " in " << depth;
      }
}

TEST(RedactBody, RecordsConnectionStringsAndFallbacks) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"every member of a credentials record",
       R"({"credentials":{"apikey":"K","password2":["S1"],"pin":98765432,"private":{"pw":"S2"},"none":null},"name":"n"})",
       R"({"credentials":{"apikey":"[redacted]","password2":"[redacted]","pin":"[redacted]","private":"[redacted]","none":null},"name":"n"})"},
      {"a credentials record of another name, deeper, and one that is no object",
       R"({"a":[{"Scoring_Credentials":{"user":"u"}},{"credentials":"S3"}],"credentials_count":2})",
       R"({"a":[{"Scoring_Credentials":{"user":"[redacted]"}},{"credentials":"[redacted]"}],"credentials_count":2})"},
      {"a headers record by the header names",
       R"({"request_headers":{"Cookie":"sid=S3","X-Api-Key":"S4","X-Auth-Token":"S5","Authorization":"Bearer S6","Accept":"a/b","X-Trace":"t=1"}})",
       R"({"request_headers":{"Cookie":"[redacted]","X-Api-Key":"[redacted]","X-Auth-Token":"[redacted]","Authorization":"[redacted]","Accept":"a/b","X-Trace":"t=1"}})"},
      {"header names are names like any other: secret inside a headers record and outside it",
       R"({"headers":{"set-cookie":["a","b"],"X-Auth-User":"u"},"cookie":"c","x-api-key":"d","x_headers":{"x-api-key":"p"},"X-Auth-User":"v"})",
       R"({"headers":{"set-cookie":"[redacted]","X-Auth-User":"[redacted]"},"cookie":"[redacted]","x-api-key":"[redacted]","x_headers":{"x-api-key":"[redacted]"},"X-Auth-User":"v"})"},
      {"connection strings in any text value",
       R"({"odbc":"DSN=x;PWD=S6;UID=u","c":["Server=h;Password=S7;Database=d"],"d":"pwd=S8"})",
       R"({"odbc":"DSN=x;PWD=[redacted];UID=u","c":["Server=h;Password=[redacted];Database=d"],"d":"pwd=[redacted]"})"},
      {"query secrets and user information in a text value",
       R"({"url":"https://u:S9@h/x?access_token=S10&y=1","note":"a=1"})",
       R"({"url":"https://h/x?access_token=[redacted]&y=1","note":"a=1"})"},
      {"JSON text inside a text value",
       R"({"payload":"{\"password\":123,\"n\":1}"})", R"({"payload":"{\"password\":\"[redacted]\",\"n\":1}"})"},
      {"JSON that is no JSON is not shown, whatever its text patterns",
       R"({"payload":"{"password":"S11"}"})", "[body of 32 bytes not shown: invalid character 'p' after object key:value pair at offset 14]"},
      {"a pretty body comes back compact, member order and characters kept",
       "{\n  \"z\": 1,\n  \"a\": \"<b>&\",\n  \"t\": \"\\u001b[2J\"\n}\n", R"({"z":1,"a":"<b>&","t":"\u001b[2J"})"},
      {"a list at the top", R"([{"token":"S12"},"x"])", R"([{"token":"[redacted]"},"x"])"},
      {"a value its record names secret: a patch path, an encrypted parameter",
       R"([{"op":"add","path":"/properties/password","value":"S16"},{"op":"add","path":"/properties/host","value":"h"},
          {"name":"pw","type":"encrypted","value":"S17"},{"name":"n","type":"string","value":"v"}])",
       R"([{"op":"add","path":"/properties/password","value":"[redacted]"},{"op":"add","path":"/properties/host","value":"h"},{"name":"pw","type":"encrypted","value":"[redacted]"},{"name":"n","type":"string","value":"v"}])"},
      {"NAME=value texts of secret names lose the whole value, words and all",
       R"({"env_variables":["MY_SECRET=S18","S3_KEY=S19 two words","DB_PASS=a=b","A=1","PASS_MODE=fast"],"x":["X_KEY=S20"]})",
       R"({"env_variables":["MY_SECRET=[redacted]","S3_KEY=[redacted]","DB_PASS=[redacted]","A=1","PASS_MODE=fast"],"x":["X_KEY=[redacted]"]})"},
      {"a {name, value} pair of a secret name, at any depth",
       R"({"params_list":[{"name":"AWS_SECRET","value":"S21"},{"name":"region","value":"r"}],"a":{"b":[{"name":"pwd","value":{"k":"S22"}}]}})",
       R"({"params_list":[{"name":"AWS_SECRET","value":"[redacted]"},{"name":"region","value":"r"}],"a":{"b":[{"name":"pwd","value":"[redacted]"}]}})"},
      {"a patch on a whole secret name's path",
       R"([{"op":"replace","path":"/properties/ssl_certificate_key","value":"S23"},{"op":"replace","path":"/properties/keytab_path","value":"/k"}])",
       R"([{"op":"replace","path":"/properties/ssl_certificate_key","value":"[redacted]"},{"op":"replace","path":"/properties/keytab_path","value":"/k"}])"},
      {"no JSON: the patterns", "grant_type=apikey&apikey=S13&x=1", "grant_type=apikey&apikey=[redacted]&x=1"},
      {"cut JSON is not shown", R"({"password":"S14","n":{"pin":1)", "[body of 30 bytes not shown: unexpected end of JSON input]"},
      {"a byte that is no UTF-8 is read as the answer is", "{\"password\":123456789,\"n\":\"a\xff\"}",
       "{\"password\":\"[redacted]\",\"n\":\"a\\ufffd\"}"},
      {"text after the JSON value is not shown", R"({"password":123456789,"n":1} {"secret":true})",
       "{\"password\":\"[redacted]\",\"n\":1}\n[16 bytes after the JSON value not shown]"},
      {"pairs of any case, by name or by key; an encrypted parameter's default",
       R"([{"Name":"dbPwd","Value":"S24"},{"KEY":"api-key","VALUE":["S25"]},{"key":"region","value":"r"},{"NAME":"n","value":"v"},
           {"name":"pw","Type":"ENCRYPTED","default":"S26","value":null},{"name":"p","type":"string","default":"d"}])",
       R"([{"Name":"dbPwd","Value":"[redacted]"},{"KEY":"api-key","VALUE":"[redacted]"},{"key":"region","value":"r"},{"NAME":"n","value":"v"},{"name":"pw","Type":"ENCRYPTED","default":"[redacted]","value":null},{"name":"p","type":"string","default":"d"}])"},
      {"a connection string keeps the text after a masked value; counts and page tokens show",
       R"({"c":"Pwd=S27;Database=d","e":["CREDENTIALS=S28","dbPwd=S29"],"max_tokens":5,"next_page_token":"t","tokenizer":"x"})",
       R"({"c":"Pwd=[redacted];Database=d","e":["CREDENTIALS=[redacted]","dbPwd=[redacted]"],"max_tokens":5,"next_page_token":"t","tokenizer":"x"})"},
      {"a JSON text that is no object or list: read as the text it holds", R"("password=S15")", R"("password=[redacted]")"},
      {"text forms inside a text value",
       R"({"a":"Bearer S30","b":"<password>S31</password>","c":"{'secret': 'S32'}","d":"  pwd: S33","e":"O'Brien <b>"})",
       R"({"a":"Bearer [redacted]","b":"<password>[redacted]</password>","c":"{'secret': '[redacted]'}","d":"  pwd: [redacted]","e":"O'Brien <b>"})"},
      {"pairs named by key, param, field or variable, a value as val",
       R"([{"key":"api_key","val":"S34"},{"param":"db_password","value":"S35"},{"field":"Token","value":"S36"},{"variable":"AWS_SECRET","value":"S37"},{"field":"host","value":"password=S38"},{"param":"region","value":"r"}])",
       R"([{"key":"api_key","val":"[redacted]"},{"param":"db_password","value":"[redacted]"},{"field":"Token","value":"[redacted]"},{"variable":"AWS_SECRET","value":"[redacted]"},{"field":"host","value":"password=[redacted]"},{"param":"region","value":"r"}])"},
       {"a declared parameter's default by its name; [name, value] lists",
       R"({"p":[{"name":"pw","type":"string","default":"S39"},{"name":"n","type":"string","default":"d"}],"l":[["password","S40"],["region","r"],["a","b","c"]]})",
       R"({"p":[{"name":"pw","type":"string","default":"[redacted]"},{"name":"n","type":"string","default":"d"}],"l":[["password","[redacted]"],["region","r"],["a","b","c"]]})"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactBody(c.in), c.out) << c.name;
}

// A value set's entries carry no type: the entries of the parameters a set declares encrypted
// are masked whether the set stands in the same document or was dumped before (the read that
// precedes a value set's patch), in requests and answers alike.
TEST(RedactBody, ValueSetsOfEncryptedParameters) {
  EXPECT_EQ(RedactBody(R"({"parameters":[{"name":"vs_pw","type":"encrypted","value":"S1"},{"name":"vs_n","type":"string","value":"v"}],)"
                       R"("value_sets":[{"name":"one","values":[{"name":"vs_pw","value":"S2"},{"name":"vs_n","value":"v2"}]}]})"),
            R"({"parameters":[{"name":"vs_pw","type":"encrypted","value":"[redacted]"},{"name":"vs_n","type":"string","value":"v"}],)"
            R"("value_sets":[{"name":"one","values":[{"name":"vs_pw","value":"[redacted]"},{"name":"vs_n","value":"v2"}]}]})");
  const std::string patch =
      R"([{"op":"add","path":"/entity/parameter_set/value_sets/-","value":{"name":"vsx","values":[{"name":"vs_later","value":"S3"},{"name":"vs_n","value":"v"}]}}])";
  // Before its set was seen the entry has nothing that names it secret.
  EXPECT_NE(RedactBody(patch).find("S3"), std::string::npos);
  RedactBody(R"({"entity":{"parameter_set":{"parameters":[{"name":"vs_later","type":"ENCRYPTED"}]}}})");
  EXPECT_EQ(RedactBody(patch),
            R"([{"op":"add","path":"/entity/parameter_set/value_sets/-","value":{"name":"vsx","values":[{"name":"vs_later","value":"[redacted]"},{"name":"vs_n","value":"v"}]}}])");
  // A run names them "<set>.<parameter>": before the set was read, each of its values may be
  // encrypted; after, only the parameters the set declares of another type show.
  const std::string run =
      R"({"job_run":{"parameter_sets":[],"configuration":{"job_parameters":[{"name":"trps.vs_later","value":"S4"},{"name":"trps.vs_n","value":"v"},{"name":"trps.undeclared","value":"S5"}]}}})";
  const std::string texts = R"(["trps.vs_later=S6","trps.vs_n=v2","other.vs_n=S7","host=h"])";
  EXPECT_EQ(RedactBody(run),
            R"({"job_run":{"parameter_sets":[],"configuration":{"job_parameters":[{"name":"trps.vs_later","value":"[redacted]"},{"name":"trps.vs_n","value":"[redacted]"},{"name":"trps.undeclared","value":"[redacted]"}]}}})");
  EXPECT_EQ(RedactBody(texts), R"(["trps.vs_later=[redacted]","trps.vs_n=[redacted]","other.vs_n=[redacted]","host=h"])");
  EXPECT_EQ(RedactSecrets("run --param trps.vs_n=v3 --name n"), "run --param trps.vs_n=[redacted]");
  RedactBody(R"({"entity":{"parameter_set":{"name":"trps","parameters":[{"name":"vs_later","type":"encrypted"},{"name":"vs_n","type":"string"}]}}})");
  EXPECT_EQ(RedactBody(run),
            R"({"job_run":{"parameter_sets":[],"configuration":{"job_parameters":[{"name":"trps.vs_later","value":"[redacted]"},{"name":"trps.vs_n","value":"v"},{"name":"trps.undeclared","value":"[redacted]"}]}}})");
  EXPECT_EQ(RedactBody(texts), R"(["trps.vs_later=[redacted]","trps.vs_n=v2","other.vs_n=[redacted]","host=h"])");
  EXPECT_EQ(RedactSecrets("run --param trps.vs_n=v3 --name n"), "run --param trps.vs_n=v3 --name n");
  EXPECT_EQ(RedactSecrets("?trps.x=1&a.b=2"), "?trps.x=1&a.b=2");
}

// What a body that is no JSON the answer reader reads shows: nothing of it, but its size and why.
TEST(RedactBody, NestingBeyondTheReadersBound) {
  const std::string deep = std::string(1001, '[') + R"({"password":123456789})" + std::string(1001, ']');
  const std::string shown = RedactBody(deep);
  EXPECT_TRUE(shown.starts_with(fmt::format("[body of {} bytes not shown: ", deep.size()))) << shown.substr(0, 200);
  EXPECT_EQ(shown.find("123456789"), std::string::npos);
  const std::string within = std::string(999, '[') + R"({"password":123456789})" + std::string(999, ']');
  EXPECT_EQ(RedactBody(within), std::string(999, '[') + R"({"password":"[redacted]"})" + std::string(999, ']'));
}

// A dump is the wire form with every secret masked and every control character of a service
// written visibly: a header cannot forge a line or drive the terminal, a body keeps its line feeds.
TEST(Dumps, SecretsMaskedAndControlsShownVisibly) {
  HttpResponse resp;
  resp.status = 200;
  resp.header.Add("X-Evil", "a\x1b[2Jb\x07");
  resp.header.Add("Set-Cookie", "sid=S1");
  resp.header.Add("Location", "https://h/x?token=S2");
  const std::string text = "\x1b]0;pwned\x07\nline 2\r\n\ttab \xc2\x9b";
  EXPECT_EQ(DumpResponse(resp, &text),
            "HTTP/1.1 200 OK\r\nLocation: https://h/x?token=[redacted]\r\nSet-Cookie: [redacted]\r\n"
            "X-Evil: a\\x1b[2Jb\\x07\r\n\r\n\\x1b]0;pwned\\x07\nline 2\\r\n\ttab \\u009b");

  HttpRequest req;
  req.method = "POST";
  req.url = *URL::Parse("https://h/p?apikey=S3&q=1");
  req.header.Add("Authorization", "Bearer S4");
  req.header.Add("X-Api-Key", "S5");
  req.header.Add("X-Note", "two\r\nX-Forged: line");
  const std::string json = R"({"credentials":{"k":"S6"},"t":"\u001b\u009b","n":"v"})";
  req.body = MakeStringReader(json);
  req.content_length = static_cast<int64_t>(json.size());
  const std::string dump = DumpRequest(req, &json);
  EXPECT_EQ(dump, "POST /p?apikey=[redacted]&q=1 HTTP/1.1\r\nHost: h\r\nAuthorization: [redacted]\r\n"
                  "X-Api-Key: [redacted]\r\nX-Note: two\\r\\nX-Forged: line\r\nContent-Length: " +
                      std::to_string(json.size()) +
                      "\r\nAccept-Encoding: gzip\r\n\r\n"
                      R"({"credentials":{"k":"[redacted]"},"t":"\u001b\u009b","n":"v"})");
  EXPECT_EQ(dump.find("\xc2\x9b"), std::string::npos);
}

// The signer's own log masks by the same table.
TEST(RedactSecrets, NamesAskedOneByOne) {
  struct Case {
    const char* name;
    bool header, query;
  } cases[] = {
      {"x-amz-server-side-encryption-customer-key", true, true},
      {"X-Amz-Copy-Source-Server-Side-Encryption-Customer-Key", true, true},
      {"x-amz-server-side-encryption-customer-key-md5", false, false},
      {"X-Auth-Refresh-Token", true, true},
      {"x-amz-security-token", true, true},
      {"x-api-key", true, true},
      {"X-Refresh-Token", true, true},
      {"Api-Key", true, true},
      {"client_secret", true, true},
      {"sig", false, true},
      {"page_token", false, false},
      {"X-Amz-Signature", false, true},
      {"X-Amz-SignedHeaders", false, false},
      {"Content-Type", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSecretHeader(c.name), c.header) << c.name;
    EXPECT_EQ(IsSecretQueryKey(c.name), c.query) << c.name;
  }
}

// Variable, parameter and member names, by the one test the dumps use too, in any case: a word
// with no "_" after it, an ending, a whole name alone or as the last "_" part, "secret" as any
// part. A name about a secret (its file, its expiry, its count) is not one, nor is a fragment.
TEST(RedactSecrets, SecretNames) {
  struct Case {
    const char* name;
    bool secret;
  } cases[] = {
      {"ORIEL_TOKEN", true},        {"db_password", true}, {"ClientSecret", true}, {"MY_APIKEY", true},
      {"KEY", true},                {"ssh_key_file", false}, {"api_key", true},   {"Passwd", true},
      {"MONKEY", true},             {"PATH", false},       {"region", false},     {"", false},
      {"TOKENIZER_MODE", false},    {"owner", false},      {"S3_KEY", true},      {"X_KEY", true},
      {"MY_SECRET", true},          {"Secret_Thing", true}, {"secrets_count", false}, {"SSH_KEY", true},
      {"ENCRYPTION_KEY", true},     {"pwd", true},         {"DB_PWD", true},      {"pwd_dir", false},
      {"pass", true},               {"Bypass", false},     {"compass", false},    {"passenger", false},
      {"pass_through", false},      {"passphrase", true},  {"KEYTAB", true},      {"keytab_path", false},
      {"ssl_certificate_key", true}, {"ssl_certificate", false}, {"keyword", false}, {"access_key_id", false},
      {"refresh_token_expiry", false}, {"password_policy", false},
      {"privateKey", true},         {"ssl-certificate-key", true}, {"dbPwd", true},   {"userPass", true},
      {"pass-phrase", true},        {"key-tab", true},     {"X-Api-Key", true},   {"CREDENTIALS", true},
      {"set-cookie", true},         {"Pass_Word", true},   {"tokenizer", false},  {"tokenCount", false},
      {"max_tokens", false},        {"prompt_tokens", false}, {"total_tokens", false}, {"next_page_token", false},
      {"page_token", false},        {"ORIEL_TOKENS", true}, {"password2", true},  {"PWD2", true},
      // Further spellings of a password, a key or a token; a copy or a form of one is one.
      {"password_confirmation", true}, {"passwordConfirm", true}, {"password_enc", true}, {"apiKeyEncrypted", true},
      {"tokenJson", true},          {"credentialsJson", true}, {"passwordvalue", true}, {"privatekeypem", true},
      {"pw", true},                 {"db_pw", true},       {"creds", true},       {"cred", true},
      {"basic_auth", true},         {"basicAuth", true},   {"sasl_jaas_config", true}, {"sasl.jaas.config", true},
      {"context", false},           {"metadata", false},   {"credentials_count", false}, {"cred_id", false},
      {"KEYSTORE", true},           {"PASSPHRASE_FILE_CONTENT", true}, {"PRIVATE_KEY_FILE", true}, {"PRIVATE_KEY_ID", false},
      {"keystore_type", false},     {"AUTH", false},       {"PIN", false},        {"DSN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
}

// What a file holds, judged by the redaction: it holds a secret when the redaction masks a value
// of it; a text it only rewrites (a JSON span written back compactly), a null and a value already
// masked hold none.
TEST(HoldsSecret, WhatTheWritersHold) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"entity":{"storage":{"properties":{"bucket_name":"b","credentials":{"admin":{"api_key":"k"}}}}}})", true},
      {R"({"entity":{"storage":{"properties":{"credentials":{"viewer":{"secret_access_key":"s"}}}}}})", true},
      {R"({"entity":{"name":"wml","request_headers":{"Authorization":"Bearer abc"}}})", true},
      {R"({"entity":{"properties":{"host":"h","password":"pw"}}})", true},
      {R"({"env_variables":["A=1","DB_PASSWORD=x"]})", true},
      {R"([{"name":"AWS_SECRET","value":"v"}])", true},
      {R"({"entity":{"properties":{"host":"h","password":null}}})", false},
      {R"({"entity":{"properties":{"password":"[redacted]"}}})", false},
      {R"({"entity":{"name":"Churn model","tools":["jupyter"]}})", false},
      {"see https://u:pw@host/x", true},
      {R"({"properties":{"url":"https://u:pw@h/x"}})", true},
      {"{\"a\": 1,\n \"b\": [1, 2]}", false},
      {R"({"a":1} {"b":2})", true},
      {R"({"a":1,"b":)", true},
      {"export {\"password\": \"pw\"} done", true},
      {"note: {\"a\": 1, \"b\": [1, 2]}", false},
      {"plain text\n", false},
  };
  for (const auto& [text, held] : cases) {
    EXPECT_EQ(HoldsSecret(std::string_view(text)), held) << text;
    if (auto v = json::Parse(text)) { EXPECT_EQ(HoldsSecret(*v), held) << text; }
  }
}

TEST(ConvertSlice, Table) {
  struct Case {
    json::Value in;
    std::vector<std::string> out;
  } cases[] = {
      {json::Value(json::Array{1, 2}), {"1", "2"}},
      {json::Value(json::Array{"a", "b"}), {"a", "b"}},
      {json::Value(json::Array{"a b"}), {R"(["a b"])"}},
      {json::Value(json::Array{"a,b"}), {"\"a", "b\""}},
      {json::Value(json::Array{true, ""}), {"true", "\"\""}},
      {json::Value(json::Array{}), {}},
  };
  for (const auto& c : cases) {
    auto r = ConvertSlice(c.in);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.out) << json::ToCompact(c.in);
  }
  EXPECT_EQ(ConvertSlice(json::Value()).error().message(), "The 'slice' parameter cannot be nil");
  EXPECT_EQ(ConvertSlice(json::Value("x")).error().message(), "The 'slice' parameter must be a slice");
}

TEST(QueryParam, Table) {
  struct Case {
    const char* url;
    const char* name;
    std::optional<std::string> value;
    bool error;
  } cases[] = {
      {"https://h/v2/projects?start=abc&limit=10", "start", "abc", false},
      {"https://h/v2/projects?start=&limit=10", "start", std::nullopt, false},
      {"https://h/v2/projects?limit=10", "start", std::nullopt, false},
      {"https://h/v2/projects?start=a%20b+c", "start", "a b c", false},
      {"https://h/v2/projects?start=1;x=2", "start", std::nullopt, true},
      {"https://h/v2/projects?start=%zz", "start", std::nullopt, true},
      {"", "start", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = GetQueryParam(std::string_view(c.url), c.name);
    EXPECT_EQ(!r, c.error) << c.url;
    if (r) {
      EXPECT_EQ(*r, c.value) << c.url;
    }
  }
  EXPECT_FALSE(*GetQueryParam(static_cast<const std::string*>(nullptr), "x"));

  auto limit = GetQueryParamAsInt(std::string_view("/x?limit=10"), "limit");
  ASSERT_TRUE(limit);
  EXPECT_EQ(**limit, 10);
  auto bad = GetQueryParamAsInt(std::string_view("/x?limit=ten"), "limit");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "strconv.ParseInt: parsing \"ten\": invalid syntax");
  EXPECT_FALSE(*GetQueryParamAsInt(std::string_view("/x?other=1"), "limit"));
}

TEST(Logger, LevelsPrefixesAndWriters) {
  std::string info, err;
  auto iw = std::make_shared<LineWriter>([&](std::string_view l) { info += l; }, "", 0);
  auto ew = std::make_shared<LineWriter>([&](std::string_view l) { err += l; }, "", 0);
  auto logger = NewLogger(LevelError, iw, ew);
  logger->Warn("hidden");
  logger->Info("hidden");
  logger->Error("boom 100%");
  EXPECT_EQ(info, "");
  EXPECT_EQ(err, "[Error] boom 100%\n");
  logger->SetLogLevel(LevelDebug);
  EXPECT_TRUE(logger->IsLogLevelEnabled(LevelDebug));
  logger->Debug("d");
  logger->Warn("w\n");
  logger->Log(LevelInfo, "plain");
  EXPECT_EQ(info, "[Debug] d\n[Warn] w\nplain\n");
  logger->SetLogLevel(LevelNone);
  logger->Error("gone");
  EXPECT_EQ(err, "[Error] boom 100%\n");

  // The default writers put the local date and time in front.
  std::string dated;
  LineWriter w([&](std::string_view l) { dated += l; });
  w.Output("x");
  ASSERT_EQ(dated.size(), std::string("2024/01/02 03:04:05 x\n").size()) << dated;
  EXPECT_EQ(dated[4], '/');
  EXPECT_EQ(dated[13], ':');

  // Process-wide: level Error at start.
  auto saved = GetLogger();
  EXPECT_EQ(saved->GetLogLevel(), LevelError);
  SetLogger(logger);
  SetLoggingLevel(LevelWarn);
  EXPECT_EQ(GetLogger()->GetLogLevel(), LevelWarn);
  SetLogger(saved);
}

// A body in pieces of `step` bytes, failing after `fail_after` bytes when set.
class Pieces : public Reader {
 public:
  Pieces(std::string data, size_t step, std::optional<size_t> fail_after = std::nullopt)
      : data_(std::move(data)), step_(step), fail_after_(fail_after) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (fail_after_ && pos_ >= *fail_after_) return Fail("connection reset");
    const size_t k = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t step_, pos_ = 0;
  std::optional<size_t> fail_after_;
};

TEST(ReadAll, WholeBodyWhateverTheAnnouncedLength) {
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    std::string body;
    size_t step;
    std::optional<int64_t> expected;
    size_t limit = SIZE_MAX;
    std::optional<size_t> fail_after = std::nullopt;
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"announced exactly", big, 65536, 300000},
      {"announced less", big, 7000, 1000},
      {"announced more", big, 65536, 1 << 22},
      {"not announced", big, 1, std::nullopt},
      {"empty", "", 100, 0},
      {"empty, not announced", "", 100, std::nullopt},
      {"at the limit", big, 4096, std::nullopt, 300000},
      {"over the limit", big, 4096, 300000, 299999, std::nullopt, "body larger than the allowed size"},
      {"a read fails", big, 4096, 300000, SIZE_MAX, 8192, "connection reset"},
  };
  for (const auto& c : cases) {
    Pieces r(c.body, c.step, c.fail_after);
    auto got = ReadAll(r, c.limit, c.expected);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.body) << c.name;
  }
}

TEST(Url, EscapingAndResolving) {
  EXPECT_EQ(PathEscape("a b/c@d:e?f"), "a%20b%2Fc@d:e%3Ff");
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");

  struct Case {
    const char* service;
    const char* path;
    std::map<std::string, std::string> params;
    const char* want;  // URL text, or the error
  } cases[] = {
      {"https://h/api/", "/v2/x", {}, "https://h/api/v2/x"},
      {"https://h/api", "v2/x", {}, "https://h/api/v2/x"},
      {"https://h/api", "/v2/{id}/a/{id}", {{"id", "a b/c"}}, "https://h/api/v2/a%20b%2Fc/a/a%20b%2Fc"},
      {"https://h", "/v2/{id}", {{"id", "u@x:1"}}, "https://h/v2/u@x:1"},
      {"https://h", "/v2/{id}/z", {{"id", ".."}}, "https://h/v2/%2E%2E/z"},
      {"https://h", "/v2/{id}", {{"id", ""}}, "path parameter 'id' is empty"},
      {"", "/v2", {}, "service URL is empty"},
      {"https://h:x/", "/v2", {}, "error parsing service URL: parse \"https://h:x/v2\": invalid port \":x\" after host"},
  };
  for (const auto& c : cases) {
    RequestBuilder b("GET");
    auto st = b.ResolveRequestURL(c.service, c.path, c.params);
    if (st) {
      EXPECT_EQ(b.Url->String(), c.want);
    }
    else EXPECT_EQ(st.error().message(), c.want);
  }

  RequestBuilder b("GET");
  ASSERT_TRUE(b.ConstructHTTPURL("https://h/base", {"v2/spaces", "members"}, {"a/b", "c"}));
  EXPECT_EQ(b.Url->String(), "https://h/base/v2/spaces/a%2Fb/members/c");
  EXPECT_EQ(b.ConstructHTTPURL("https://h", {"a", "b"}, {"x", ""}).error().message(), "path parameter '[1]' is empty");
}

TEST(Url, ConstructServiceURL) {
  std::map<std::string, std::string> defaults{{"region", "us"}, {"env", "prod"}};
  EXPECT_EQ(*ConstructServiceURL("https://{env}.{region}.x/{region}", defaults, {{"region", "eu"}}),
            "https://prod.eu.x/{region}");
  auto bad = ConstructServiceURL("https://{env}.x", defaults, {{"zone", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "'zone' is an invalid variable name.\nValid variable names: [env region].");
}

TEST(Builder, BodyChoiceAndForms) {
  RequestBuilder b("POST");
  EXPECT_EQ(b.SetBodyContent("application/json", nullptr, nullptr, nullptr).error().message(), "No body content provided");
  NonJSONContent number = json::Value(5);
  EXPECT_EQ(b.SetBodyContent("text/plain", nullptr, nullptr, &number).error().message(),
            "Invalid type for non-JSON body content: number");
  const std::string* null_text = nullptr;
  NonJSONContent absent = null_text;
  EXPECT_FALSE(b.SetBodyContent("text/plain", nullptr, nullptr, &absent));

  // A name with a line break would let a caller forge part headers.
  RequestBuilder f("POST");
  ASSERT_TRUE(f.ResolveRequestURL("http://127.0.0.1:1", "/x"));
  f.AddFormData("file\r\nX-Evil: 1", "a.txt", "text/plain", std::string("x"));
  auto built = f.Build();
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().message().find("line breaks are not allowed"), std::string::npos);

  RequestBuilder m("GET");
  m.Method = "BAD METHOD";
  ASSERT_TRUE(m.ResolveRequestURL("http://h", "/"));
  EXPECT_EQ(m.Build().error().message(), "net/http: invalid method \"BAD METHOD\"");
}

TEST(Backoff, RetryAfterAndExponent) {
  using std::chrono::milliseconds;
  HttpResponse r;
  auto at = [&](int attempt, milliseconds max = milliseconds(30000)) {
    return DovarodOzeziSDKBackoffPolicy(milliseconds(1000), max, attempt, &r).count();
  };
  EXPECT_EQ(at(0), 1000);
  EXPECT_EQ(at(3), 8000);
  EXPECT_EQ(at(1, milliseconds(2000)), 2000);
  EXPECT_EQ(at(9, milliseconds(2000)), 2000);
  r.header.Set("Retry-After", "120");
  EXPECT_EQ(at(0), 30000);  // capped at the maximum wait
  r.header.Set("Retry-After", "2");
  EXPECT_EQ(at(0), 2000);
  r.header.Set("Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(at(0), 0);
  r.header.Set("Retry-After", "soon");
  EXPECT_EQ(at(2), 4000);

  EXPECT_EQ(*ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(*ParseHTTPDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(*ParseHTTPDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_FALSE(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 CET"));
  EXPECT_EQ(FormatDuration(milliseconds(1000)), "1s");
  EXPECT_EQ(FormatDuration(milliseconds(1500)), "1.5s");
  EXPECT_EQ(FormatDuration(milliseconds(20)), "20ms");
  EXPECT_EQ(FormatDuration(milliseconds(120000)), "2m0s");
}

TEST(Authenticators, Validation) {
  struct Case {
    const char* user;
    const char* pass;
    const char* error;  // empty: valid
  } cases[] = {
      {"", "", "The Username property is required but was not specified."},
      {"u", "", "The Password property is required but was not specified."},
      {"{", "p", "The Username property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"u", "\"p", "The Password property is invalid. Please remove any surrounding {, }, or \" characters."},
      {"}u{", "a{\"}b", ""},
  };
  for (const auto& c : cases) {
    auto a = NewBasicAuthenticator(c.user, c.pass);
    if (*c.error) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().message(), c.error);
    } else {
      EXPECT_TRUE(a);
    }
  }
  PropertyMap only_user{{"USERNAME", "u"}};
  EXPECT_EQ(NewBasicAuthenticatorFromMap(&only_user).error().message(),
            "The Password property is required but was not specified.");
  EXPECT_EQ(NewBasicAuthenticatorFromMap(nullptr).error().message(), "The 'properties' map cannot be nil.");
  EXPECT_EQ(NewBearerTokenAuthenticator("").error().message(),
            "The BearerToken property is required but was not specified.");
  EXPECT_EQ(NewBearerTokenAuthenticatorFromMap(nullptr).error().message(), "The 'properties' map cannot be nil.");

  HttpRequest req;
  req.url = *URL::Parse("https://api.example.com/v2");
  req.header.Set("Authorization", "old");
  ASSERT_TRUE((*NewBasicAuthenticator("Aladdin", "open sesame"))->Authenticate(req));
  EXPECT_EQ(*req.header.Get("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  ASSERT_TRUE((*NewBearerTokenAuthenticator("Bearer t"))->Authenticate(req));
  EXPECT_EQ(*req.header.Get("Authorization"), "Bearer Bearer t");
  EXPECT_EQ(NewNoAuthAuthenticator()->AuthenticationType(), "noAuth");
}

class PropertiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    cwd_ = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir(home_.path().c_str()), 0);
    lib::props::Clear();
  }
  void TearDown() override {
    lib::props::Clear();
    for (auto& n : set_) unsetenv(n.c_str());
    (void)chdir(cwd_.c_str());
  }
  void Env(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }
  void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  ServiceProperties Props(const char* service) {
    auto p = GetServiceProperties(service);
    EXPECT_TRUE(p);
    return p && *p ? **p : ServiceProperties{};
  }

  fake::TempHome home_;
  std::string cwd_;
  std::vector<std::string> set_;
};

TEST_F(PropertiesTest, SourcesAndLineRule) {
  EXPECT_EQ(GetServiceProperties("").error().message(), "serviceName was not specified");
  EXPECT_FALSE(*GetServiceProperties("nothing-here"));

  Env("PROJECT_URL", "https://p");
  Env("PROJECT_APIKEY", "k");
  Env("asset_files_url", "lower");
  EXPECT_EQ(Props("project"), (ServiceProperties{{"URL", "https://p"}, {"APIKEY", "k"}}));
  EXPECT_FALSE(*GetServiceProperties("asset-files"));

  // The property store comes before the environment.
  lib::props::Set("PROJECT_URL", "https://activated");
  EXPECT_EQ(Props("project")["URL"], "https://activated");
  lib::props::Unset("PROJECT_URL");

  // A credentials file with one line for the service hides the environment.
  WriteFile("velorin-credentials.env",
            "# comment\n\nPROJECT_AUTH_TYPE = iam\nPROJECT_URL=  https://file=x  \nPROJECT_URL=https://file\n");
  EXPECT_EQ(Props("project"), (ServiceProperties{{"AUTH_TYPE ", "iam"}, {"URL", "https://file"}}));

  // VELORIN_CREDENTIALS_FILE wins over the working directory.
  WriteFile(home_.File("other.env"), "PROJECT_URL=https://named\n");
  Env("VELORIN_CREDENTIALS_FILE", home_.File("other.env"));
  EXPECT_EQ(Props("project")["URL"], "https://named");
}

// A line longer than 64 KiB ends the reading of the credentials file, quietly: the lines before
// it count, the rest of the file is not read, and a file without line ends (a device) is read
// no further than that.
TEST_F(PropertiesTest, ALongLineEndsTheCredentialsFile) {
  constexpr size_t kLine = 64 * 1024;
  const std::string url = "PROJECT_URL=https://file\n";
  auto line_of = [](size_t n) { return "PROJECT_NOTE=" + std::string(n - 13, 'x'); };
  struct Case {
    std::string name;
    std::string text;  // empty: /dev/zero
    ServiceProperties want;
  };
  const std::vector<Case> cases = {
      {"a line of 64 KiB counts", url + line_of(kLine) + "\nPROJECT_APIKEY=k\n",
       {{"URL", "https://file"}, {"NOTE", std::string(kLine - 13, 'x')}, {"APIKEY", "k"}}},
      {"a last line of 64 KiB without its line end counts", url + line_of(kLine),
       {{"URL", "https://file"}, {"NOTE", std::string(kLine - 13, 'x')}}},
      {"a longer line ends the reading", url + line_of(kLine + 1) + "\nPROJECT_APIKEY=k\n", {{"URL", "https://file"}}},
      {"a last longer line without its line end", url + line_of(4 * kLine), {{"URL", "https://file"}}},
  };
  Env("PROJECT_APIKEY", "from-the-environment");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(home_.File("c.env"), c.text);
    Env("VELORIN_CREDENTIALS_FILE", home_.File("c.env"));
    EXPECT_EQ(Props("project"), c.want);
  }
  // An endless file yields nothing and is no error: the environment is the source then.
  Env("VELORIN_CREDENTIALS_FILE", "/dev/zero");
  EXPECT_EQ(Props("project"), (ServiceProperties{{"APIKEY", "from-the-environment"}}));
}

// The credentials file is parsed line by line as it is read and read no further than the file
// bound (16 MiB, as the configuration and key files): an endless source of short lines ends
// there with the lines before it, a line the bound cuts does not count, and neither does what
// lies past it.
TEST_F(PropertiesTest, TheCredentialsFileEndsAtTheFileBound) {
  const lib::files::Settings saved = lib::files::GetSettings();
  ASSERT_EQ(saved.max_file_bytes, uint64_t{16} << 20);
  // The edges on a bound of 1 MiB; the endless sources at the real one.
  lib::files::Settings small = saved;
  small.max_file_bytes = 1 << 20;
  lib::files::SetSettings(small);
  size_t bound = small.max_file_bytes;
  const std::string url = "PROJECT_URL=https://file\n";
  const std::string comment = "# " + std::string(60, 'c') + "\n";
  std::string head = url;
  while (head.size() + 2 * comment.size() <= bound) head += comment;
  const size_t room = bound - head.size();  // 63 to 125 bytes up to the bound
  const ServiceProperties only_url = {{"URL", "https://file"}};
  struct Case {
    std::string name;
    std::string text;
    ServiceProperties want;
  };
  const std::vector<Case> cases = {
      {"a line ending at the bound counts", head + std::string(room - 13, '#') + "\nPROJECT_A=1\n",
       {{"URL", "https://file"}, {"A", "1"}}},
      {"the line the bound cuts does not count", head + "PROJECT_A=" + std::string(room, 'k') + "\n", only_url},
      {"nothing past the bound counts", head + std::string(room - 1, '#') + "\nPROJECT_A=late\n", only_url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(home_.File("c.env"), c.text);
    Env("VELORIN_CREDENTIALS_FILE", home_.File("c.env"));
    EXPECT_EQ(Props("project"), c.want);
  }
  lib::files::SetSettings(saved);
  bound = saved.max_file_bytes;
  // An endless pipe of short lines, and a device of random bytes: each reading ends.
  const std::string fifo = home_.File("endless.env");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);  // a gone reader fails the write
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string lines = url;
    for (int i = 0; i < 256; ++i) lines += "PROJECT_NOTE=" + std::string(240, 'n') + std::to_string(i) + "\n";
    for (;;) {
      const ssize_t n = ::write(fd, lines.data(), lines.size());
      if (n <= 0) break;
      written += static_cast<size_t>(n);
      if (lines.starts_with(url)) lines.erase(0, url.size());
    }
    ::close(fd);
  });
  Env("VELORIN_CREDENTIALS_FILE", fifo);
  ServiceProperties got = Props("project");
  writer.join();
  EXPECT_EQ(got["URL"], "https://file");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_LT(written.load(), bound + (size_t{1} << 20));  // what the pipe held beyond the bound, at most
  Env("VELORIN_CREDENTIALS_FILE", "/dev/urandom");
  EXPECT_TRUE(GetServiceProperties("project"));
}

TEST_F(PropertiesTest, CredentialsFileNeverRedirectsAnActivatedService) {
  WriteFile("velorin-credentials.env", "JOB_URL=https://elsewhere\nJOB_DISABLE_SSL=true\nJOB_APIKEY=filekey\n");
  EXPECT_EQ(Props("job")["URL"], "https://elsewhere");
  lib::props::Set("JOB_URL", "https://from-config");
  auto p = Props("job");
  EXPECT_EQ(p["URL"], "https://from-config");
  EXPECT_EQ(p.count("DISABLE_SSL"), 0u);
  EXPECT_EQ(p["APIKEY"], "filekey");
}

TEST_F(PropertiesTest, AFileTheUserChoseMayRedirectAnActivatedService) {
  // Work in a folder of its own, so the home directory's file is not the working directory's.
  const std::string work = home_.File("work");
  ASSERT_TRUE(std::filesystem::create_directory(work));
  ASSERT_EQ(chdir(work.c_str()), 0);
  const std::string lines = "JOB_URL=https://chosen\nJOB_DISABLE_SSL=true\n";
  struct Case {
    std::string name;
    std::function<void()> place;
  };
  const std::vector<Case> cases = {
      {"named by VELORIN_CREDENTIALS_FILE",
       [&] {
         WriteFile(home_.File("named.env"), lines);
         Env("VELORIN_CREDENTIALS_FILE", home_.File("named.env"));
       }},
      {"kept in the home directory", [&] { WriteFile(home_.File("velorin-credentials.env"), lines); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_.File("velorin-credentials.env"));
    unsetenv("VELORIN_CREDENTIALS_FILE");
    c.place();
    lib::props::Set("JOB_URL", "https://from-config");
    auto p = Props("job");
    EXPECT_EQ(p["URL"], "https://chosen");
    EXPECT_EQ(p["DISABLE_SSL"], "true");
  }
}

TEST_F(PropertiesTest, Vcap) {
  Env("VCAP_SERVICES", R"({
    "kind-a": [{"name": "other", "credentials": {"url": "https://a"}}],
    "svc": [{"name": "first", "credentials": {"url": "https://first", "apikey": "k"}}],
    "kind-b": [{"Name": "svc", "Credentials": {"URL": "https://named", "Username": "u"}}]})");
  EXPECT_EQ(Props("svc"), (ServiceProperties{{"URL", "https://named"}, {"USERNAME", "u"}, {"AUTH_TYPE", "basic"}}));
  EXPECT_EQ(Props("other"), (ServiceProperties{{"URL", "https://a"}, {"AUTH_TYPE", "iam"}}));
  Env("VCAP_SERVICES", "not json");
  EXPECT_FALSE(*GetServiceProperties("svc"));
}

TEST_F(PropertiesTest, ConfigureService) {
  ServiceOptions o;
  o.Authenticator = NewNoAuthAuthenticator();
  auto svc = *NewBaseService(std::make_shared<ServiceOptions>(o));
  ASSERT_TRUE(svc->ConfigureService("none-set"));
  EXPECT_EQ(svc->GetServiceURL(), "");

  Env("ASSET_FILES_URL", "https://af");
  Env("ASSET_FILES_DISABLE_SSL", "yes");
  Env("ASSET_FILES_ENABLE_GZIP", "no");
  svc->SetEnableGzipCompression(true);
  ASSERT_TRUE(svc->ConfigureService("asset-files"));
  EXPECT_EQ(svc->GetServiceURL(), "https://af");
  EXPECT_FALSE(svc->IsSSLDisabled());
  EXPECT_TRUE(svc->GetEnableGzipCompression());

  Env("ASSET_FILES_DISABLE_SSL", "true");
  Env("ASSET_FILES_ENABLE_GZIP", "False");
  Env("ASSET_FILES_ENABLE_RETRIES", "1");
  ASSERT_TRUE(svc->ConfigureService("asset-files"));
  EXPECT_TRUE(svc->IsSSLDisabled());
  EXPECT_FALSE(svc->GetEnableGzipCompression());
  ASSERT_NE(svc->RetryingClient(), nullptr);
  EXPECT_EQ(svc->RetryingClient()->RetryMax, 4);
  EXPECT_EQ(svc->RetryingClient()->RetryWaitMax.count(), 30000);
  EXPECT_TRUE(svc->IsSSLDisabled());  // the inner client keeps its TLS settings

  Env("ASSET_FILES_MAX_RETRIES", "2");
  Env("ASSET_FILES_RETRY_INTERVAL", "5");
  auto* before = svc->RetryingClient();
  ASSERT_TRUE(svc->ConfigureService("asset-files"));
  EXPECT_EQ(svc->RetryingClient(), before);  // the same retrying client, not a second layer
  EXPECT_EQ(before->RetryMax, 2);
  EXPECT_EQ(before->RetryWaitMax.count(), 5000);
  svc->DisableRetries();
  EXPECT_EQ(svc->RetryingClient(), nullptr);
  EXPECT_TRUE(svc->IsSSLDisabled());
  svc->DisableRetries();

  Env("ASSET_FILES_URL", "{https://af}");
  EXPECT_EQ(svc->ConfigureService("asset-files").error().message(),
            "The URL property is invalid. Please remove any surrounding {, }, or \" characters.");
}

TEST(BaseServiceTest, ConstructionAndAccessors) {
  auto opts = std::make_shared<ServiceOptions>();
  opts->URL = "\"https://x\"";
  opts->Authenticator = NewNoAuthAuthenticator();
  EXPECT_EQ(NewBaseService(opts).error().message(),
            "The URL property is invalid. Please remove any surrounding {, }, or \" characters.");
  opts->URL = "";
  opts->Authenticator = nullptr;
  EXPECT_EQ(NewBaseService(opts).error().message(), "Authentication information was not properly configured.");
  opts->Authenticator = std::make_shared<BasicAuthenticator>("", "");
  EXPECT_EQ(NewBaseService(opts).error().message(), "The Username property is required but was not specified.");
  opts->Authenticator = NewNoAuthAuthenticator();
  auto svc = *NewBaseService(opts);
  EXPECT_TRUE(svc->UserAgent.starts_with("velorin-sdk-core-5.12.2 (arch="));
  EXPECT_EQ(svc->SetServiceURL("https://a}").error().message(),
            "The URL property is invalid. Please remove any surrounding {, }, or \" characters.");
  ASSERT_TRUE(svc->SetServiceURL("https://a"));
  EXPECT_EQ(opts->URL, "https://a");  // the service keeps the caller's record

  auto clone = svc->Clone();
  ASSERT_TRUE(clone->SetServiceURL("https://b"));
  EXPECT_EQ(svc->GetServiceURL(), "https://a");
  EXPECT_EQ(clone->Client, svc->Client);
  svc->SetUserAgent("");
  EXPECT_EQ(svc->UserAgent, DefaultUserAgent());

  auto other = DefaultHTTPClient();
  EXPECT_NE(other, DefaultHTTPClient());
  svc->EnableRetries(0, Duration(0));
  svc->SetHTTPClient(other);
  EXPECT_EQ(svc->GetHTTPClient(), other);
  svc->DisableRetries();
  EXPECT_EQ(svc->Client, other);

  DetailedResponse r;
  r.StatusCode = 200;
  r.Headers.Add("Content-Type", "application/json");
  r.Result.kind = ResultKind::Json;
  r.Result.json = *json::Parse(R"({"b":1,"a":"<x>"})");
  EXPECT_EQ(r.String(), "{\n    \"StatusCode\": 200,\n    \"Headers\": {\n        \"Content-Type\": [\n            "
                        "\"application/json\"\n        ]\n    },\n    \"Result\": {\n        \"a\": \"\\u003cx\\u003e\",\n"
                        "        \"b\": 1\n    },\n    \"RawResult\": null\n}\n");
  ASSERT_NE(r.GetResultAsMap(), nullptr);
}

// A response's printed form and its raw body as a report prints it: a secret in a JSON or a
// text body, whole or cut, is masked; the rest of the body stays.
TEST(DetailedResponse, PrintedFormsMaskTheBody) {
  struct Case {
    const char* name;
    std::string raw;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"JSON", R"({"d1":{"password":"S1"},"n":"v"})", SIZE_MAX, R"({"d1":{"password":"[redacted]"},"n":"v"})"},
      {"text", "said password=S2&user=u", SIZE_MAX, "said password=[redacted]&user=u"},
      {"JSON cut in a pair", R"([{"name":"a","value":"v"},{"value":"S3","name":"pw"}])", 40,
       R"([{"name":"a","value":"v"},{"value":"[redacted]"}])"},
      {"text cut", "password=S4 and more text after it", 12, "password=[redacted]"},
  };
  for (const Case& c : cases) {
    DetailedResponse r;
    r.StatusCode = 500;
    r.RawResult = c.raw;
    EXPECT_EQ(*r.ShownRawResult(c.limit), c.shown) << c.name;
    if (c.limit != SIZE_MAX) continue;
    const std::string form = r.String();
    const size_t at = form.find("\"RawResult\": \"");
    ASSERT_NE(at, std::string::npos) << form;
    const size_t start = at + 14, end = form.find('"', start);
    EXPECT_EQ(*Base64Decode(form.substr(start, end - start)), c.shown) << c.name;
  }
}

// The one table through every reader and the file writer's judgement: a reader shows no secret
// of it, and a text holds one exactly when a trace of it changes.
TEST(Redaction, OneTableThroughEveryReaderAndTheFileJudge) {
  using testing_tables::kSecretMark;
  for (const auto& c : testing_tables::kRedactionCases) {
    const std::string text = c.text;
    auto parsed = json::Parse(text);
    DetailedResponse report;
    report.StatusCode = 500;
    if (parsed) {
      report.Result.kind = ResultKind::Json;
      report.Result.json = *parsed;
    } else {
      report.Result.kind = ResultKind::Text;
      report.Result.data = text;
    }
    auto body = MakeStringReader(text);
    const std::pair<const char*, std::string> readers[] = {
        {"trace", RedactBody(text)},
        {"debug line", RedactSecrets("answer: " + text)},
        {"error text", ShownErrorBody(*body, static_cast<int64_t>(text.size()))},
        {"report", report.String()},
    };
    for (const auto& [reader, shown] : readers) {
      if (c.secret) {
        EXPECT_EQ(shown.find(kSecretMark), std::string::npos) << reader << ": " << c.what << "\n" << shown;
      }
    }
    EXPECT_EQ(RedactBody(text) != text, c.secret) << c.what << "\n" << RedactBody(text);
    EXPECT_EQ(RedactSecrets("answer: " + text) != "answer: " + text, c.secret) << c.what;
    EXPECT_EQ(HoldsSecret(std::string_view(text)), c.secret) << c.what;
    if (parsed) { EXPECT_EQ(HoldsSecret(*parsed), c.secret) << c.what; }
  }
}

// Every URL printed, by the redaction the trace uses: user information and the values of secret
// query keys go, the keys and the rest stay; so in a transport failure's text, whose reason
// after the URL stays too.
TEST(Url, PrintedAsTheTraceShowsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/bucket/obj?X-Amz-Credential=AKIA/x&X-Amz-Signature=S1&X-Amz-Security-Token=S2&X-Amz-Date=d",
       "http://h/bucket/obj?X-Amz-Credential=[redacted]&X-Amz-Signature=[redacted]&X-Amz-Security-Token=[redacted]&X-Amz-Date=d"},
      {"https://u:S3@h:8/v2/asset_files/a?project_id=p-1&signature=S4", "https://h:8/v2/asset_files/a?project_id=p-1&signature=[redacted]"},
      {"https://h/x?sig=S5", "https://h/x?sig=[redacted]"},
      {"https://h/x?page=2&limit=10", "https://h/x?page=2&limit=10"},
  };
  for (const auto& [in, out] : cases) {
    auto url = URL::Parse(in);
    ASSERT_TRUE(url) << in;
    EXPECT_EQ(url->Redacted(), out) << in;
    EXPECT_EQ(RedactedURL(in), out) << in;
    TransportError refused;
    refused.kind = TransportError::Kind::kConnectionRefused;
    refused.cause = "dial tcp 127.0.0.1:1: connect: connection refused";
    EXPECT_EQ(TransportFailure("GET", url->String(), refused).message(),
              fmt::format("Get \"{}\": dial tcp 127.0.0.1:1: connect: connection refused", out));
  }
  // A URL that does not parse is named so too.
  auto bad = URL::Parse("http://h h/x?sig=S8&a=1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(parse "http://h h/x?sig=[redacted]&a=1": invalid character " " in host name)");
  // A transfer that fails before any answer, on the loopback.
  HttpRequest req;
  req.method = "GET";
  req.url = *URL::Parse("http://127.0.0.1:1/b/o?X-Amz-Signature=S6&X-Amz-Security-Token=S7");
  req.ctx = Context::Background();
  auto sent = DefaultHTTPClient()->Do(req);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(),
            "Get \"http://127.0.0.1:1/b/o?X-Amz-Signature=[redacted]&X-Amz-Security-Token=[redacted]\": dial tcp "
            "127.0.0.1:1: connect: connection refused");
}

// A failure report shows header values as the trace does: a signed Location or a challenge's
// token is masked beside the headers judged by name.
TEST(DetailedResponse, HeaderValuesAsTheTraceShowsThem) {
  DetailedResponse r;
  r.StatusCode = 302;
  r.Headers.Add("Location", "https://u:S1@h/x?sig=S2&a=1");
  r.Headers.Add("WWW-Authenticate", "Bearer realm=x, token=S3");
  r.Headers.Add("Set-Cookie", "sid=S4");
  r.Headers.Add("Content-Type", "application/json");
  const std::string form = r.String();
  for (const char* secret : {"S1", "S2", "S3", "S4"}) EXPECT_EQ(form.find(secret), std::string::npos) << secret << "\n" << form;
  EXPECT_NE(form.find(R"("https://h/x?sig=[redacted]\u0026a=1")"), std::string::npos) << form;
  EXPECT_NE(form.find("application/json"), std::string::npos) << form;
}

}  // namespace
}  // namespace tessel::core
