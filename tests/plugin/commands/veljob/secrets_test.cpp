// Every reader of a configuration hides the same secrets: the trace dump of a body, the HTTP
// trace of an answer, a debug line that carries a body, an error report, jobinfo's --list-params
// text and its --full "Configuration" line, over every form of every name of the table (and the
// ordinary names beside them), every kind of value, depths 1, 3 and 10, the {name, value} and
// {key, value} pairs of any case and the NAME=value texts of variables and parameters.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/base_service.h"
#include "core/http.h"
#include "core/url.h"
#include "core/utils.h"
#include "lib/json/json.h"
#include "plugin/commands/veljob/jobs/jobs-runs.h"
#include "plugin/commands/veljob/frame/rest.h"
#include "plugin/commands/veljob/frame/numbers.h"
#include "sdk/jobv2/jobv2.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Every secret value below holds this mark; a reader that leaks shows it.
constexpr std::string_view kMark = "S3KR1T";

struct Name {
  const char* name;
  bool secret;
};
// The table's names in other letter cases, the names it adds as whole names, and the ordinary
// names their fragments would hit.
const Name kNames[] = {
    {"password", true},     {"DB_Password", true},     {"access_token", true},     {"API_KEY", true},
    {"apikey", true},       {"client_secret", true},   {"MY_SECRET", true},        {"Secret_Thing", true},
    {"private_key", true},  {"S3_KEY", true},          {"X_KEY", true},            {"ENCRYPTION_KEY", true},
    {"passcode", true},     {"pwd", true},             {"DB_PWD", true},           {"passwd", true},
    {"Pass", true},         {"passphrase", true},      {"KEYTAB", true},           {"ssl_certificate_key", true},
    {"name", false},        {"region", false},         {"compass", false},         {"Bypass", false},
    {"passenger", false},   {"pass_through", false},   {"keytab_path", false},     {"keyword", false},
    {"monkey", true},       {"pwd_dir", false},        {"ssl_certificate", false}, {"secrets_count", false},
    {"access_key_id", false}, {"refresh_token_expiry", false}, {"password_policy", false},
    // Every form of a name is the name: camelCase humps, "-" and "." split it as "_" does.
    {"privateKey", true},   {"private-key", true},     {"sslCertificateKey", true}, {"ssl-certificate-key", true},
    {"dbPwd", true},        {"db-pwd", true},          {"userPass", true},          {"pass-phrase", true},
    {"key-tab", true},      {"api-key", true},         {"x-api-key", true},         {"X-Api-Key", true},
    {"cookie", true},       {"set-cookie", true},      {"CREDENTIALS", true},       {"db.password", true},
    {"sort_key", true},     {"Pass_Word", true},      {"credentials_count", false},
    // A count or a page of tokens holds none.
    {"tokenizer", false},   {"tokenCount", false},     {"max_tokens", false},       {"prompt_tokens", false},
    {"total_tokens", false}, {"next_page_token", false}, {"page_token", false},
    // Plurals, run-together names, a word after the secret's naming its form, further names.
    {"apiKeys", true},      {"api_keys", true},        {"private_keys", true},      {"ssh_keys", true},
    {"SECRETKEY", true},    {"secretkey", true},       {"privatekey", true},        {"sshkey", true},
    {"accesskey", true},    {"encryptionkey", true},   {"masterkey", true},         {"dbpwd", true},
    {"keystorepass", true}, {"truststorepass", true},  {"pgpass", true},            {"password_value", true},
    {"passwordValue", true}, {"apiKeyValue", true},    {"privateKeyPem", true},     {"credential", true},
    {"jwt", true},          {"client_assertion", true}, {"auth_header", true},      {"connection_string", true},
    {"credential_id", false}, {"max_keys", false},
    // Further spellings: a copy, an encrypted or JSON form, run together, short forms.
    {"password_confirmation", true}, {"passwordConfirm", true}, {"password_enc", true}, {"apiKeyEncrypted", true},
    {"tokenJson", true},    {"credentialsJson", true}, {"passwordvalue", true},     {"privatekeypem", true},
    {"pw", true},           {"db_pw", true},           {"creds", true},             {"cred", true},
    {"basic_auth", true},   {"sasl_jaas_config", true}, {"context", false},         {"metadata", false},
    // A keystore, a key file's content, a private key's other names; names left shown.
    {"keystore", true},     {"keyStore", true},        {"passphrase_file_content", true}, {"private_key_file", true},
    {"keystore_path", false}, {"private_key_id", false}, {"auth", false},          {"dsn", false},
};

struct Value {
  const char* type;
  const char* json;
};
const Value kValues[] = {
    {"text", R"("S3KR1T")"},
    {"words", R"("S3KR1T w0rd2 w0rd3")"},
    {"number", "4242"},
    {"list", R"(["S3KR1T",2])"},
    {"object", R"({"v":"S3KR1T","w":{"x":1}})"},
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
};
// How many times the value shows; a null says nothing whatever the name (none: not counted).
std::optional<size_t> Shown(const std::string& out, const Value& v) {
  const std::string_view type = v.type;
  if (type == "null") return std::nullopt;
  const std::string_view mark = type == "number" ? "4242" : type == "true" || type == "false" ? type : kMark;
  size_t n = 0;
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++n;
  if (type == "words" && n > 0 && out.find("w0rd3") == std::string::npos) return 0;  // a value cut short
  return n;
}

// Where the member stands in a configuration property: "%s" is the object that holds it, at
// depth 1, 3 and 10 of objects and lists.
const char* kDepths[] = {"%s", R"({"a":[%s]})", R"({"a":%s})", R"([{"b":%s}])", R"({"a":[1,{"b":{"c":%s}}]})",
                         R"({"a":[{"b":[{"c":[{"d":[{"e":%s}]}]}]}]})"};
// The shapes of one named value: a member beside one that stays, and pairs by name or key in
// any case.
const char* kShapes[] = {R"({"%n":%v,"kept":"K"})", R"([{"name":"%n","value":%v},{"name":"kept","value":"K"}])",
                         R"([{"Name":"%n","Value":%v},{"Name":"kept","Value":"K"}])",
                         R"([{"key":"%n","value":%v},{"key":"kept","value":"K"}])"};

std::string Fill(std::string text, std::string_view hole, const std::string& with) {
  text.replace(text.find(hole), hole.size(), with);
  return text;
}

json::Value Parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// The readers, each given one configuration property "conf" and the env variables.
struct Reader {
  const char* name;
  std::function<std::string(const std::string& conf, const std::vector<std::string>& env)> read;
};
// The body a service would send: the configuration and the variables.
std::string Body(const std::string& conf, const std::vector<std::string>& env) {
  json::Array entries(env.begin(), env.end());
  json::Object o;
  o.Set("conf", Parse(conf));
  o.Set("env_variables", json::Value(std::move(entries)));
  return json::ToCompact(json::Value(std::move(o)));
}

const Reader kReaders[] = {
    {"trace dump", [](const std::string& conf, const std::vector<std::string>& env) { return core::RedactBody(Body(conf, env)); }},
    {"HTTP trace",
     [](const std::string& conf, const std::vector<std::string>& env) {
       core::HttpResponse resp;
       resp.status = 500;
       resp.header.Add("Content-Type", "application/json");
       const std::string body = Body(conf, env);
       return core::DumpResponse(resp, &body);
     }},
    {"debug line",
     [](const std::string& conf, const std::vector<std::string>& env) {
       // As a failed poll prints the error and the answer.
       const std::string body = Body(conf, env);
       testing::internal::CaptureStdout();
       PrintDebugLine("HTTP Error  500: Error from http request  resp  " + body);
       std::fflush(stdout);
       return testing::internal::GetCapturedStdout();
     }},
    {"error report",
     [](const std::string& conf, const std::vector<std::string>& env) {
       core::DetailedResponse r;
       r.StatusCode = 500;
       r.Result.kind = core::ResultKind::Json;
       r.Result.json = Parse(Body(conf, env));
       return r.String();
     }},
    {"--list-params text",
     [](const std::string& conf, const std::vector<std::string>& env) {
       sdk::jobv2::JobRuntimeConfiguration c;
       c.SetProperty("conf", Parse(conf));
       c.EnvVariables = env;
       return ConfigurationText(c);
     }},
    {"--full line",
     [](const std::string& conf, const std::vector<std::string>& env) {
       json::Array entries(env.begin(), env.end());
       json::Object o;
       o.Set("conf", Parse(conf));
       o.Set("env_variables", json::Value(std::move(entries)));
       return utils::GenericText(RedactedConfiguration(json::Value(std::move(o))));
     }},
};

// One configuration per reader, name and value holds the value in every shape at every depth:
// a secret's shows nowhere, an ordinary name's everywhere.
TEST(Secrets, EveryReaderEveryNameEveryValueEveryDepth) {
  for (const Reader& r : kReaders)
    for (const Name& n : kNames)
      for (const Value& v : kValues) {
        std::string conf = "[";
        for (const char* shape : kShapes)
          for (const char* depth : kDepths)
            conf += (conf.size() > 1 ? "," : "") + Fill(depth, "%s", Fill(Fill(shape, "%n", n.name), "%v", v.json));
        conf += "]";
        const std::string out = r.read(conf, {});
        const size_t places = std::size(kShapes) * std::size(kDepths);
        if (const std::optional<size_t> shown = Shown(out, v)) {
          EXPECT_EQ(*shown, n.secret ? 0 : places) << r.name << ": " << n.name << " as " << v.type << " in " << conf << "\n"
                                                   << out;
        }
        EXPECT_NE(out.find("K"), std::string::npos) << r.name << ": " << out;
      }
}

// A file written of a configuration is its owner's alone exactly when a trace of it changes:
// the file writer's judgement and the trace over every name, value, shape and depth, and the
// pairs spelled {key, val}, {param|field|variable, value}, {name, type, default} and [name, value].
TEST(Secrets, EveryFileJudgedAsItsTraceShowsIt) {
  const char* shapes[] = {R"({"%n":%v})", R"([{"key":"%n","val":%v}])", R"([{"param":"%n","value":%v}])",
                          R"([{"field":"%n","value":%v}])", R"([{"variable":"%n","value":%v}])",
                          R"([{"name":"%n","type":"string","default":%v}])", R"([["%n",%v]])"};
  // Each configuration holds the value in every shape at depth 1, 3 and 10.
  const char* depths[] = {kDepths[0], kDepths[2], kDepths[std::size(kDepths) - 1]};
  for (const Name& n : kNames)
    for (const Value& v : kValues) {
      std::string conf = "[";
      for (const char* shape : shapes)
        for (const char* depth : depths)
          conf += (conf.size() > 1 ? "," : "") + Fill(depth, "%s", Fill(Fill(shape, "%n", n.name), "%v", v.json));
      conf += "]";
      const std::string body = Body(conf, {});
      const bool secret = n.secret && std::string_view(v.type) != "null";
      const std::string trace = core::RedactBody(body);
      EXPECT_EQ(trace != body, secret) << n.name << " as " << v.type << " in " << conf << "\n" << trace;
      EXPECT_EQ(core::HoldsSecret(std::string_view(body)), secret) << n.name << " as " << v.type << " in " << conf;
      if (secret) { EXPECT_EQ(Shown(trace, v), 0u) << n.name << " as " << v.type << " in " << conf << "\n" << trace; }
    }
}

// A variable or a job parameter "NAME=value": a secret's whole value goes, however many words.
TEST(Secrets, EveryReaderHidesNameValueTexts) {
  for (const Reader& r : kReaders)
    for (const Name& n : kNames) {
      const std::string entry = std::string(n.name) + "=S3KR1T w0rd2 w0rd3";
      for (const bool as_parameter : {false, true}) {
        const std::string conf = as_parameter ? R"(["A=1",")" + entry + R"(","B=2"])" : R"("none")";
        const std::vector<std::string> env =
            as_parameter ? std::vector<std::string>{} : std::vector<std::string>{"A=1", entry, "B=2"};
        const std::string out = r.read(conf, env);
        const bool leaks = out.find(kMark) != std::string::npos || out.find("w0rd2") != std::string::npos;
        EXPECT_EQ(leaks, !n.secret) << r.name << ": " << entry << (as_parameter ? " as a parameter" : " as a variable")
                                    << "\n" << out;
        if (n.secret) {
          EXPECT_NE(out.find(std::string(n.name) + "=[redacted]"), std::string::npos) << r.name << ": " << out;
        }
        EXPECT_NE(out.find("B=2"), std::string::npos) << r.name << ": " << out;
      }
    }
}

// A query key of every name, in the request line of a trace and in a debug line that carries
// the URL: a secret's value goes, the keys around it stay.
TEST(Secrets, EveryReaderHidesQueryKeys) {
  for (const Name& n : kNames) {
    const std::string query = std::string("a=1&") + n.name + "=S3KR1T&kept=K";
    core::HttpRequest req;
    auto url = core::URL::Parse("https://h.local/x?" + query);
    ASSERT_TRUE(url.has_value()) << query;
    req.url = *url;
    testing::internal::CaptureStdout();
    PrintDebugLine("Invoking op: " + url->String());
    std::fflush(stdout);
    const std::string line = testing::internal::GetCapturedStdout();
    for (const std::string& out : {core::DumpRequest(req, nullptr), line}) {
      EXPECT_EQ(out.find(kMark) == std::string::npos, n.secret) << n.name << "\n" << out;
      EXPECT_NE(out.find("kept=K"), std::string::npos) << n.name << "\n" << out;
    }
  }
}

// job_parameters is split at blanks for printing: the split comes after the redaction, so the
// words of a secret never stand on lines of their own.
TEST(Secrets, JobParametersSplitAfterRedaction) {
  sdk::jobv2::JobRuntimeConfiguration c;
  c.SetProperty("job_parameters", Parse(R"(["p1=a","DB_PASSWORD=multi words secret","S3_KEY=k z"])"));
  EXPECT_EQ(ConfigurationText(c),
            "\nJob Parameters:\njob_parameters :\n\t p1=a\n\t DB_PASSWORD=[redacted]\n\t S3_KEY=[redacted]\n\n");
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
