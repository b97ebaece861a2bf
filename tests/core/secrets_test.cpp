// The redaction's search for JSON texts inside a text, and the report's redaction applied twice.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base_service.h"
#include "core/http.h"
#include "core/io.h"
#include "core/redaction_table.h"
#include "core/utils.h"

namespace tessel::core {
namespace {

using testing_tables::kSecretMark;

// `n` small JSON texts, then the secret's: the search has no count to run out of.
std::string Texts(int n, std::string_view last) {
  std::string out;
  for (int i = 0; i < n; ++i) out += fmt::format(R"({{"a":{}}} )", i);
  return out + std::string(last);
}

// As a service answers a refusal, as the job tool's debug line prints it, and as a file holds it.
TEST(RedactSpans, EveryJSONTextIsReadHoweverManyComeBefore) {
  const std::string_view secrets[] = {R"({"name":"DB_PASSWORD","value":"S3KR1T"})", R"({"type":"encrypted","value":"S3KR1T"})"};
  for (const std::string_view last : secrets) {
    for (const int before : {0, 63, 64, 65, 2000}) {
      const std::string message = Texts(before, last);
      const std::string body = R"({"errors":[{"code":"bad","message":)" + json::ToCompact(json::Value(message)) + "}]}";
      const std::string what = fmt::format("{} texts before {}", before, last);
      for (const std::string& shown : {RedactSecrets(message), RedactReport(message), RedactBody(body),
                                       RedactSecrets("HTTP Error  resp " + body)}) {
        EXPECT_EQ(shown.find(kSecretMark), std::string::npos) << what;
        if (before > 0) { EXPECT_NE(shown.find(fmt::format(":{}}}", before - 1)), std::string::npos) << what; }
      }
      EXPECT_TRUE(HoldsSecret(std::string_view(message))) << what;
      EXPECT_TRUE(HoldsSecret(std::string_view(body))) << what;
    }
  }
}

// A text of brackets that would take the search more than a few times its size to read is not
// shown from there on: it is never let through unread.
TEST(RedactSpans, ATextTooCostlyToReadIsNotShownPastThatPoint) {
  const std::string deep = "said " + std::string(20000, '[') + R"("password=S3KR1T" x)" + std::string(20000, ']');
  for (const std::string& shown : {RedactSecrets(deep), RedactReport(deep)}) {
    EXPECT_EQ(shown.find(kSecretMark), std::string::npos);
    EXPECT_TRUE(shown.starts_with("said ")) << shown.substr(0, 100);
    EXPECT_NE(shown.find("bytes not shown"), std::string::npos) << shown.substr(0, 100);
  }
  EXPECT_TRUE(HoldsSecret(std::string_view(deep)));
  // Many open brackets that never close are read once: the text after them is searched still.
  const std::string open = std::string(50000, '[') + "\"a\" " + R"({"token":"S3KR1T"})";
  EXPECT_EQ(RedactSecrets(open), std::string(50000, '[') + "\"a\" " + R"({"token":"[redacted]"})");
}

// The report's redaction is the trace's, once: a text it made is what it makes of it again,
// and JSON in which nothing is hidden keeps its layout.
TEST(RedactReport, ASecondPassChangesNothing) {
  for (const auto& c : testing_tables::kRedactionCases) {
    const std::string once = RedactReport(c.text);
    EXPECT_EQ(RedactReport(once), once) << c.what;
    EXPECT_EQ(RedactSecrets(once), RedactSecrets(c.text)) << c.what;
    if (c.secret) { EXPECT_EQ(once.find(kSecretMark), std::string::npos) << c.what << "\n" << once; }
  }
  const std::string indented = "Error:\n{\n  \"trace\": \"t-1\",\n  \"errors\": [1, 2]\n}";
  EXPECT_EQ(RedactReport(indented), indented);
  EXPECT_EQ(RedactReport("formatted as key=value"), "formatted as key=value");
}

// A store's refusal quoting the signed request in every form, as the signed URL transfers read
// it: the copies of the request go, the key id and the code stay.
TEST(RedactSecrets, AStoresRefusalQuotingTheRequest) {
  const std::string body =
      "<?xml version=\"1.0\"?>\n<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKIAKEPT</AWSAccessKeyId>"
      "<StringToSign>AWS4-HMAC-SHA256\n20240101T000000Z\n20240101/r/s3/aws4_request\nS1</StringToSign>"
      "<SignatureProvided>S2</SignatureProvided><StringToSignBytes>41 57 53 34 S3</StringToSignBytes>"
      "<CanonicalRequest>GET\n/b/o\nX-Amz-Security-Token=S4\nhost:h</CanonicalRequest>"
      "<CanonicalRequestBytes>47 45 54 0a S5</CanonicalRequestBytes><RequestId>r-1</RequestId></Error>";
  auto reader = MakeStringReader(body);
  for (const std::string& shown : {RedactSecrets(body), ShownErrorBody(*reader, static_cast<int64_t>(body.size()))}) {
    for (const char* secret : {"S1", "S2", "S3", "S4", "S5"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret << "\n" << shown;
    for (const char* kept : {"<Code>SignatureDoesNotMatch</Code>", "<AWSAccessKeyId>AKIAKEPT</AWSAccessKeyId>", "r-1"})
      EXPECT_NE(shown.find(kept), std::string::npos) << kept << "\n" << shown;
  }
}

}  // namespace
}  // namespace tessel::core

namespace tessel::core {
namespace {

constexpr std::string_view kPlanted = "Q9x7PLANTED";

std::string Fill(std::string_view form, std::string_view name) {
  return testing_tables::FillForm(form, name, kPlanted);
}

// Each rule's secret forms, for names of each kind ("{n}" the name, "{v}" the secret).
struct Rule {
  const char* rule;
  std::vector<const char*> forms;
};
const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      {"header lines", {"{n}: {v}", "{n}:{v}", "sent\n{n}:{v}\nnext", "  {n}: {v}", "- {n}: {v}", "user: u, {n}: {v}",
                        "curl -H '{n}: {v}' x", "curl -H \"{n}: {v}\" x"}},
      {"YAML blocks", {"{n}: |\n  {v}\n  {v}\nnext: n", "a:\n  - {n}: >-\n      {v}\n\n      {v}\n  b: c"}},
      {"key blocks",
       {"{n}: -----BEGIN RSA PRIVATE KEY-----\n{v}\n-----END RSA PRIVATE KEY-----\nnext",
        "x -----BEGIN PGP PRIVATE KEY BLOCK-----\n\n{v}\n-----END PGP PRIVATE KEY BLOCK-----",
        "-----BEGIN PRIVATE KEY-----{v}"}},
      {"JSON members in a text", {"x \"{n}\": \"{v}\" y", "x \"{n}\":[1,\"{v}\"", "\"{n}\": {v}, \"a\": 1", "cut \"{n}\":\"{v}"}},
      {"JSON texts in a text", {"invalid: {\"{n}\":\"{v}\"} at 3", "bad [{\"name\":\"{n}\",\"value\":\"{v}\"}]"}},
      {"quoted JSON texts", {"refused: \"{\\\"{n}\\\": \\\"{v}\\\"}\"", "\"[{\\\"{n}\\\":\\\"{v}\\\"}]\" said"}},
      {"encoded texts", {"\"{n}={v}\"", "\"{\\\"{n}\\\":\\\"{v}\\\"}\""}},
      {"single-quoted members", {"{'a': 1, '{n}': '{v}'}", "{'{n}': [1, '{v}'"}},
      {"elements", {"<{n}>{v}</{n}>", "<{n} value=\"{v}\"/>", "<property name=\"{n}\" value=\"{v}\"/>",
                    "<entry key=\"{n}\">{v}</entry>", "<c><{n}>{v}",
                    "<setting name=\"{n}\" serializeAs=\"String\"><value>{v}</value></setting>",
                    "<entry key=\"{n}\"><entry key=\"a\"/><entry>b</entry>c {v}</entry>", "<entry key=\"{n}\"><v>a</v><v>{v}"}},
      // Markup by its own lexical rules: any blank after a name, attributes in any case and with
      // blanks around "=", a <name> or <key> naming its sibling <value>, comments, quoted
      // values holding "<" or ">", void elements.
      {"markup",
       {"<property\n    name=\"{n}\"\n    value=\"{v}\"/>", "<entry\n key=\"{n}\">{v}</entry>", "<{n}\r\n>{v}</{n}>",
"<Setting Name=\"{n}\">x<Value>{v}</Value></Setting>", "<add Key=\"{n}\" Value=\"{v}\"/>",
        "<Parameter Name=\"{n}\" Value=\"{v}\"/>", "<property>\n  <name>{n}</name>\n  <value>{v}</value>\n</property>",
        "<c><property><Value>{v}</Value><Name> {n} </Name></property></c>", "<p><key>{n}</key><value>{v}</value></p>",
        "<setting name=\"{n}\"><!-- </setting> --><value>{v}</value></setting>", "<setting name = \"{n}\" value = \"{v}\"/>",
        "<s a=\"x>y\" name=\"{n}\">{v}</s>", "<s a=\"x<y\" key=\"{n}\">{v}</s>", "<{n} x=\"y>{v}</{n}><a href=\"/x\">",
        "<meta name=\"{n}\" content=\"{v}\"><title>t</title>", "<input type=\"password\" name=\"{n}\" value=\"{v}\"> after",
        "<input\nname=\"{n}\">{v}</input>", "<source key=\"{n}\">{v}</source>", "<e key=\"{n}\" value={v}/>",
        "<p><name>{n}</name><!-- <x> --><value>{v}</value></p>", "<!-- <p><name>{n}</name><value>{v}</value></p>"}},
      // A form inside a CSV cell, whose quotes CSV doubles.
      {"CSV cells",
       {"flow1,done,\"{\"\"{n}\"\":\"\"{v}\"\"}\"", "f,\"[{\"\"name\"\":\"\"{n}\"\",\"\"value\"\":\"\"{v}\"\"}]\",d\nf2,x",
        "a,\"<property name=\"\"{n}\"\" value=\"\"{v}\"\"/>\"", "a,\"said \"\"{n}: {v}\"\"\",b"}},
      // An element whose opening tag stands inside a secret member's text that does not close on
      // its line: the member's end is the quote of the tag's attribute.
      {"elements after an open member",
       {"{\"token\":\"\n<setting name=\"{n}\" serializeAs=\"String\"><value>{v}</value></setting>",
        "{\"token\":\"\n<property name=\"{n}\" value=\"{v}\"/>", "\"apiKey\": \"<entry key=\"{n}\">{v}</entry>"}},
      {"authorization schemes", {"sent Bearer {v} to h", "failed: Basic {v}", "x BASIC {v}"}},
      {"assignments", {"{n} = {v}", "[s]\n{n} = {v}\nhost = h"}},
      {"pairs", {"x?{n}={v}&y=1", "{n}={v}", "a {n}={v};b=1", "open data/{n}={v}/lib.jar"}},
      {"flags", {"run --{n} {v} --x y", "run --{n}={v}"}},
      {"user information", {"https://u:{v}@h/x", "jdbc:oracle:thin:scott/{v}@db:1521/s", "connect u:{v}@host"}},
  };
  return rules;
}

// Names a service or a user writes, in each form: a header, a camelCase member, a variable, a
// dotted property.
constexpr std::string_view kNames[] = {"x-api-key", "password", "apiKey", "client_secret", "DB_PWD", "ssl.keyStorePassword"};

bool Holds(std::string_view shown) { return shown.find(kPlanted) != std::string_view::npos; }

// Every rule's forms through the pre-filter (a string of a body, a record's text) and through
// every reader: the failure printer, a trace line, a body and the file judge. No secret shows,
// every holder is judged secret, and a second pass changes nothing.
TEST(Redaction, EveryRulesFormsThroughThePreFilterAndEveryReader) {
  size_t cases = 0;
  for (const Rule& rule : Rules()) {
    for (const char* form : rule.forms) {
      for (std::string_view name : kNames) {
        // A flag's or an element's name holds no dot.
        if (name.find('.') != std::string_view::npos && (rule.rule == std::string_view("flags"))) continue;
        const std::string text = Fill(form, name);
        const std::string what = std::string(rule.rule) + ": " + text;
        ++cases;
        json::Object record;
        record.Set("id", json::Value("r-1"));
        record.Set("message", json::Value(text));
        const json::Value value(std::move(record));
        const std::string body = json::ToCompact(value);
        const std::string report = RedactReport(text), trace = RedactSecrets(text);
        const std::pair<const char*, std::string> shown[] = {
            {"report", report},
            {"trace line", trace},
            {"body", RedactBody(text)},
            {"record body", RedactBody(body)},
        };
        for (const auto& [reader, out] : shown) EXPECT_FALSE(Holds(out)) << reader << ": " << what << "\n" << out;
        json::Value redacted = value;
        RedactValue(redacted);
        EXPECT_FALSE(Holds(json::ToCompact(redacted))) << "record: " << what;
        EXPECT_TRUE(HoldsSecret(std::string_view(text))) << what;
        EXPECT_TRUE(HoldsSecret(std::string_view(body))) << what;
        EXPECT_TRUE(HoldsSecret(value)) << what;
        EXPECT_EQ(RedactReport(report), report) << what;
        EXPECT_EQ(RedactSecrets(trace), trace) << what;
      }
    }
  }
  EXPECT_GT(cases, 250u);
}

// A pair's value in a failure report ends at a line break too, so the lines after it stay; a
// blank does not end it. A trace line keeps it to "&" or the text's end.
TEST(RedactReport, APairsValueEndsAtALineBreak) {
  const std::string text = "open data/password=1/lib.jar: no such file or directory\nSee --help";
  EXPECT_EQ(RedactReport(text), "open data/password=[redacted]\nSee --help");
  EXPECT_EQ(RedactSecrets(text), "open data/password=[redacted]");
  EXPECT_EQ(RedactReport("token=a b c\r\nnext&x=1"), "token=[redacted]\r\nnext&x=1");
  EXPECT_EQ(RedactReport("a?token=t&x=1\nb"), "a?token=[redacted]&x=1\nb");
  // A service's text body a report shows, whole or cut, keeps the report's rule; a dump's the trace's.
  for (const auto& [limit, report] : {std::pair<size_t, const char*>{text.size(), "See --help"}, {text.size() - 3, "See --h"}}) {
    EXPECT_EQ(RedactHead(text, limit, ShownIn::kReport), std::string("open data/password=[redacted]\n") + report) << limit;
    EXPECT_EQ(RedactHead(text, limit, ShownIn::kTrace), "open data/password=[redacted]") << limit;
  }
}

// What each new form keeps: the name, the lines after a block, the text around a quoted JSON
// text, an ordinary attribute, words after "basic".
TEST(RedactSecrets, NewFormsKeepTheirText) {
  const std::pair<const char*, const char*> cases[] = {
      {"key: -----BEGIN RSA PRIVATE KEY-----\nS1\n-----END RSA PRIVATE KEY-----\nnext: n", "key: [redacted]\nnext: n"},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nS2\n-----END PGP PRIVATE KEY BLOCK-----",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----[redacted]-----END PGP PRIVATE KEY BLOCK-----"},
      {"a:\n  password: |\n    S3\n\n    S4\n\n  host: h\nb: 1", "a:\n  password: [redacted]\n\n  host: h\nb: 1"},
      {"description: |\n  two\n  lines\nb: 1", "description: |\n  two\n  lines\nb: 1"},
      {R"(refused: "{\"password\": \"S5\"}" by h)", R"(refused: "{\"password\":\"[redacted]\"}" by h)"},
      {R"(said "a" and "{\"host\": \"h\"}")", R"(said "a" and "{\"host\": \"h\"}")"},
      {R"(<property name="javax.net.ssl.keyStorePassword" value="S6"/><property name="host" value="h"/>)",
       R"(<property name="javax.net.ssl.keyStorePassword" value="[redacted]"/><property name="host" value="h"/>)"},
      {R"(<entry key="db.password">S7</entry><entry key="host">h</entry>)",
       R"(<entry key="db.password">[redacted]</entry><entry key="host">h</entry>)"},
      {"failed: Basic dTpwYXNz and basic auth, Basic realm=\"r\"", "failed: Basic [redacted] and basic auth, Basic realm=\"r\""},
      {"x-api-key:S8", "x-api-key:[redacted]"},
      // An element named secret by an attribute loses all it holds, to its own closing tag.
      {R"(<setting name="password" serializeAs="String"><value>S9</value></setting><setting name="host"><value>h</value></setting>)",
       R"(<setting name="password" serializeAs="String">[redacted]</setting><setting name="host"><value>h</value></setting>)"},
      {R"(<e key="pw"><e key="a">x</e><![CDATA[</e>]]>S10</e><e>y</e>)", R"(<e key="pw">[redacted]</e><e>y</e>)"},
      {"<password>a</passwordHint>S11</password><b>c</b>", "<password>[redacted]</password><b>c</b>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactSecrets(in), out) << in;
  EXPECT_EQ(RedactBody(R"({"m":"x-api-key:S8","t":"2024-01-01T00:00:00Z"})"),
            R"({"m":"x-api-key:[redacted]","t":"2024-01-01T00:00:00Z"})");
}

// Markup read by its own rules keeps what stands around a secret: a gateway's page and a login
// form after their void elements, a property's name, a CSV's other cells and lines.
TEST(RedactSecrets, MarkupKeepsItsText) {
  const std::string page =
      R"(<html><head><meta name="csrf-token" content="S1"><title>Sign in</title></head><body><h1>Sign-in expired</h1>)"
      "<p>Your session ended: sign in again at https://sso.example/login.</p>";
  const std::pair<std::string, std::string> cases[] = {
      {page, R"(<html><head><meta name="csrf-token" content="[redacted]"><title>Sign in</title></head><body><h1>Sign-in expired</h1>)"
             "<p>Your session ended: sign in again at https://sso.example/login.</p>"},
      {R"(<form><input type="password" name="password"><input name="user" value="u"><button>Sign in</button></form>)",
       R"(<form><input type="password" name="password"><input name="user" value="u"><button>Sign in</button></form>)"},
      {R"(<form><INPUT name="Password" value="S2"/> <br><p>next</p></form>)",
       R"(<form><INPUT name="Password" value="[redacted]"/> <br><p>next</p></form>)"},
      {"<input \nname=\"password\">S3</input><b>b</b>", "<input \nname=\"password\">[redacted]</input><b>b</b>"},
      {"<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>S4</value>\n</property><property><name>h</name><value>v</value></property>",
       "<property>\n  <name>javax.jdo.option.ConnectionPassword</name>\n  <value>[redacted]</value>\n</property><property><name>h</name><value>v</value></property>"},
      {"<e><value>S5</value><key>db.password</key></e><value>v</value>", "<e><value>[redacted]</value><key>[redacted]</key></e><value>v</value>"},
      {R"(<setting name="password"><!-- </setting> --><value>S6</value></setting><b>b</b>)", R"(<setting name="password">[redacted]</setting><b>b</b>)"},
      {R"(<password x="y>S7</password><a href="/x">)", R"(<password x="y>[redacted]</password><a href="/x">)"},
      {R"(<add Name = "password" Value = "S8"/><add key="host" value="h"/>)", R"(<add Name = "password" Value = "[redacted]"/><add key="host" value="h"/>)"},
      {"flow1,done,\"{\"\"password\"\":\"\"S9\"\"}\"\nflow2,done,\"{\"\"a\"\":\"\"\"\"}\"",
       "flow1,done,\"[redacted]\"\nflow2,done,\"{\"\"a\"\":\"\"\"\"}\""},
      {R"({"a":"","b":"x"})", R"({"a":"","b":"x"})"},
      // A form begun in a cell that runs past it keeps all it masks; the cell it broke that
      // hides goes from its start.
      {R"(f,"<password>""",S11 and more)", R"(f,[redacted])"},
      {R"(a,"{""k"":""v""}",<password>S12)", R"(a,"{""k"":""v""}",<password>[redacted])"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(RedactSecrets(in), out) << in;
    EXPECT_EQ(RedactReport(in), out) << in;
  }
  // Cut at a read limit, a void element's closing tag may stand past the cut: it goes to the cut.
  const std::string cut = RedactHead(page, page.size() - 10, ShownIn::kReport);
  EXPECT_EQ(cut, R"(<html><head><meta name="csrf-token" content="[redacted]">[redacted])");
  EXPECT_EQ(RedactBody(page, ShownIn::kReport, BodyEnd::kCut), cut);
  EXPECT_EQ(RedactBody(page, ShownIn::kReport), cases[0].second);
  // Any other secret element that does not close goes to the text's end, cut or not.
  const std::string open = R"(<settings><setting name="password"><value>S10</value></setting><p>after</p>)";
  for (const size_t limit : {open.size(), open.size() - 20, size_t{45}}) {
    const std::string shown = RedactHead(open, limit, ShownIn::kReport);
    EXPECT_EQ(shown.find("S10"), std::string::npos) << shown;
    EXPECT_TRUE(shown.starts_with(R"(<settings><setting name="password">[redacted])")) << shown;
  }
}

// A value masked to the text's end, redacted again, is what it was.
TEST(RedactReport, AMaskedOpenValueStaysAsMasked) {
  for (const char* text : {R"("pw":[{)", R"(x "password":[1,2)", R"({"token":{"a":[)", "'pw': [1, 2"}) {
    const std::string once = RedactReport(text), trace = RedactSecrets(text);
    EXPECT_EQ(RedactReport(once), once) << text;
    EXPECT_EQ(RedactSecrets(trace), trace) << text;
    EXPECT_EQ(once.find("1,2"), std::string::npos) << once;
  }
}

// Processor time of this thread, in seconds.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least processor time of three runs of `f`.
template <typename F>
double Least(F f) {
  double least = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double start = CpuSeconds();
    f();
    least = std::min(least, CpuSeconds() - start);
  }
  return least;
}

// Every hostile shape costs about eight times the time at eight times the size, in every
// reader (a rule that scans to the text's end from each of its signs costs 64 times).
TEST(Redaction, EveryReaderLinearInItsText) {
  // A name of many dots is looked up as a set's parameter once an encrypted one is known.
  json::Value declared = *json::ParseAnswer(R"({"name":"db_password","type":"encrypted"})");
  RedactValue(declared);
  struct Unit {
    const char* what;
    std::string unit, tail = ">";  // a tag's end far away
  } units[] = {
      {"open secret lists", R"("password":[1,)"}, {"open tags", "<a "},           {"open brackets", "["},
      {"secret tags", "<password "},               {"open dict values", "{'pw': [1, "}, {"quoted JSON", R"("{\"a\":)"},
      {"open quotes and names", R"(x="<a b=")"},  {"header lines", "password: |\n"}, {"key blocks", "-----BEGIN PRIVATE KEY-----"},
      {"quoted keys on one line", "'key: "},      {"a name of many dots", "a.", "=v"},
  };
  for (const auto& [what, unit, tail] : units) {
    auto text = [&unit, &tail](size_t bytes) {
      std::string out;
      while (out.size() < bytes) out += unit;
      return out + tail;
    };
    const std::string small = text(8 << 10), large = text(64 << 10);
    const std::string small_record = json::ToCompact(json::Value(small)), large_record = json::ToCompact(json::Value(large));
    const std::pair<const char*, std::function<void(const std::string&, const std::string&)>> readers[] = {
        {"failure printer", [](const std::string& t, const std::string&) { (void)RedactReport(t); }},
        {"trace line", [](const std::string& t, const std::string&) { (void)RedactSecrets(t); }},
        {"body", [](const std::string& t, const std::string&) { (void)RedactBody(t); }},
        {"file judge", [](const std::string&, const std::string& r) { (void)HoldsSecret(std::string_view(r)); }},
    };
    for (const auto& [reader, f] : readers) {
      const double t_small = Least([&] { f(small, small_record); }), t_large = Least([&] { f(large, large_record); });
      EXPECT_LT(t_large, 24 * std::max(t_small, 1e-4)) << what << " through the " << reader << ": " << t_small << " s, then "
                                                        << t_large << " s";
    }
  }
}

// Markup's shapes cost about eight times the time at eight times the size, through the failure
// printer and the file judge (the trace line and a body read a text by the same rules): void
// elements that never close, an element nested in its own name, a comment inside a secret
// element, comments opened inside one, tag ends inside quotes, values waiting for their name,
// CSV cells. The larger is run once: a quadratic rule would take 64 times.
TEST(Redaction, MarkupLinearInItsText) {
  const std::pair<const char*, std::string> units[] = {
      {"unclosed void elements", R"(<meta name="csrf-token" content="t">)"},
      {"same-name nesting", R"(<value><e key="a">)"},
      {"a long comment", R"(<setting name="pw"><!-- <a> )"},
      {"comments opened in a comment", "<!-- <a> "},
      {"tag ends in quotes", R"(<a b="x>y" c='<)"},
      {"values before a name", "<value>v</value>"},
      {"CSV cells", R"(a,"{""k"":""v""}",)"},
  };
  for (const auto& [what, unit] : units) {
    auto text = [&unit](size_t bytes) {
      std::string out = "<p>";
      while (out.size() < bytes) out += unit;
      return out + "</value>--><name>password</name></p>";
    };
    const std::string small = text(8 << 10), large = text(64 << 10);
    const std::pair<const char*, std::function<void(const std::string&)>> readers[] = {
        {"failure printer", [](const std::string& t) { (void)RedactReport(t); }},
        {"file judge", [](const std::string& t) { (void)HoldsSecret(std::string_view(t)); }},
    };
    for (const auto& [reader, f] : readers) {
      const double t_small = Least([&] { f(small); });
      const double start = CpuSeconds();
      f(large);
      const double t_large = CpuSeconds() - start;
      EXPECT_LT(t_large, 24 * std::max(t_small, 1e-4)) << what << " through the " << reader << ": " << t_small << " s, then "
                                                        << t_large << " s";
    }
  }
}

// A pair's name of many dots, once an encrypted parameter is known, is looked up as a set's
// parameter at each dot: only a part as long as a known name is, so it costs what its length
// does. (Under the sanitizers each lookup's copy costs a constant that hides the copying at the
// sizes above, so the pair is measured larger.)
TEST(Redaction, ANameOfManyDotsIsReadOnce) {
  json::Value declared = *json::ParseAnswer(R"({"name":"db_password","type":"encrypted"})");
  RedactValue(declared);
  auto pair = [](size_t bytes) {
    std::string name;
    while (name.size() < bytes) name += "a.";
    json::Object o;
    o.Set("name", json::Value(name));
    o.Set("value", json::Value("v"));
    return json::Value(std::move(o));
  };
  const json::Value small = pair(32 << 10), large = pair(256 << 10);
  EXPECT_FALSE(HoldsSecret(small));
  const double t_small = Least([&] { (void)HoldsSecret(small); }), t_large = Least([&] { (void)HoldsSecret(large); });
  EXPECT_LT(t_large, 24 * std::max(t_small, 1e-4)) << t_small << " s, then " << t_large << " s";
}

}  // namespace
}  // namespace tessel::core
