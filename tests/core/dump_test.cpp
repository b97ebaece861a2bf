// A dumped body shows at most a bounded prefix, its secrets masked as in a whole body.
#include <gtest/gtest.h>

#include <string>

#include "core/dump_settings.h"
#include "core/http.h"

namespace tessel::core {
namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct SmallDumps : ::testing::Test {
  SmallDumps() { SetDumpSettings({.max_body_bytes = 40}); }
  ~SmallDumps() override { SetDumpSettings({}); }
};

TEST_F(SmallDumps, PrefixOnlyWithSecretsMasked) {
  const std::string long_list = R"({"password":"hunter2","items":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})";
  struct Case {
    const char* name;
    std::string body;
    std::string shown;
  } cases[] = {
      {"within the bound: whole", R"({"password":"p","n":1})", R"({"password":"[redacted]","n":1})"},
      {"text: its first bytes", std::string(100, 'a'), std::string(40, 'a') + "\n… 60 more bytes"},
      {"text of digits: its first bytes", std::string(100, '7'), std::string(40, '7') + "\n… 60 more bytes"},
      {"JSON cut in a list: the open containers closed", long_list,
       R"({"password":"[redacted]","items":[1,2,3,4,5]})" "\n… " + std::to_string(long_list.size() - 40) +
           " more bytes"},
      // The cut falls inside the secret: no part of it is shown.
      {"JSON cut in a secret", R"({"name":"a","password":"hunter2hunter2hunter2hunter2"})",
       R"({"name":"a"})" "\n… 14 more bytes"},
      // The value is masked by what a member before it says.
      {"an encrypted value before the cut", R"({"type":"encrypted","value":"s3cret","more":"xxxxxxxxxxxxxxxx"})",
       R"({"type":"encrypted","value":"[redacted]"})" "\n… 23 more bytes"},
      // The cut falls in a pair's name or before its type: the value goes.
      {"a pair cut in its name", R"([{"n":"a"},{"value":"hunter2","name":"password_of_db"}])",
       R"([{"n":"a"},{"value":"[redacted]"}])" "\n… 15 more bytes"},
      {"a pair cut before its type", R"({"p":[{"name":"pw","value":"hunter2","type":"encrypted"}]})",
       R"({"p":[{"name":"pw","value":"[redacted]"}]})" "\n… 18 more bytes"},
      {"text that only opens like JSON", "{not json} password=hunter2 and then much more text",
       "{not json} password=[redacted]\n… 11 more bytes"},
      // One byte and 20 two-byte characters: the 40th byte would split the last one kept.
      {"a character not split", "a" + Repeat("\xc3\xa9", 20), "a" + Repeat("\xc3\xa9", 19) + "\n… 2 more bytes"},
      // A number the cut runs through is left out, not shown shorter.
      {"JSON cut in a number", R"({"a":[1,2,3],"n":123456789012345678901234567890})",
       R"({"a":[1,2,3]})" "\n… 8 more bytes"},
      // Read as an answer is: a number no double holds and a byte that is no UTF-8 are kept.
      {"JSON with a kept number cut", R"({"n":1e400,"m":-1e-400,"items":[1,2,3,4,5,6,7,8,9]})",
       R"({"n":1e400,"m":-1e-400,"items":[1,2,3,4]})" "\n… 11 more bytes"},
      {"JSON with a byte that is no UTF-8 cut", "{\"s\":\"a\xff\",\"items\":[1,2,3,4,5,6,7,8,9,10,11,12,13]}",
       "{\"s\":\"a\ufffd\",\"items\":[1,2,3,4,5,6,7,8,9,10]}\n… 10 more bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DumpBody(c.body), c.shown);
  }
}

// The answer's dump is bounded the same way after its head.
TEST_F(SmallDumps, ResponseDumpsBoundTheirBody) {
  HttpResponse resp;
  resp.status = 500;
  const std::string body(1000, 'x');
  EXPECT_EQ(DumpResponse(resp, &body),
            "HTTP/1.1 500 Internal Server Error\r\n\r\n" + std::string(40, 'x') + "\n… 960 more bytes");
}

}  // namespace
}  // namespace tessel::core
