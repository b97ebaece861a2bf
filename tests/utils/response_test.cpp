// Failure reports and the processing of service answers.
#include <gtest/gtest.h>

#include "core/base_service.h"
#include "core/unmarshal.h"
#include "lib/model/lazy.h"
#include "testapi/utilrecords/records.h"
#include "utils/answer.h"
#include "utils/fixture.h"
#include "utils/generic_table.h"

namespace tessel::utils {
namespace {

using testing::J;

// Feeds hand-built service answers and errors to the printer `u` and compares the exit code from
// `Run` and the exact bytes on the captured `out` and `err` streams. The builders make an answer
// with decoded JSON, with undecoded text or with no body, and the case tables pass these mainly to
// `ProcessResponse`. Loops call `SetUp` by hand before each case, because every case sets its own
// options and expects streams that hold nothing from the case before. The last test also looks
// into the answer after printing, to see what the printer took from it.
std::shared_ptr<core::DetailedResponse> JsonResponse(int status, std::string_view body) {
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = status;
  r->Result.kind = core::ResultKind::Json;
  r->Result.json = J(body);
  return r;
}

// Sets only `RawResult` and leaves `Result` as constructed, which is how these tests present a
// body that could not be decoded.
std::shared_ptr<core::DetailedResponse> RawResponse(int status, std::string body) {
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = status;
  r->RawResult = std::move(body);
  return r;
}

std::shared_ptr<core::DetailedResponse> EmptyResponse(int status) {
  auto r = std::make_shared<core::DetailedResponse>();
  r->StatusCode = status;
  return r;
}

class ResponseTest : public testing::UtilsTest {
 protected:
  // Starts each test, and each case of the loops that call this again, with an empty header order,
  // since the table expectations fix the order of columns byte for byte.
  void SetUp() override {
    UtilsTest::SetUp();
    SetTableHeaderOrder({});
  }
};

TEST_F(ResponseTest, HandleError) {
  // An unset error and a good `Status` must both let the command go on: exit code 0 and not a byte
  // on either stream.
  EXPECT_EQ(Run([&] { u->HandleError(OptError{}, "ctx"); }), 0);
  EXPECT_EQ(Run([&] { u->HandleError(Status{}, "ctx"); }), 0);
  EXPECT_EQ(out.str() + err.str(), "");

  EXPECT_EQ(Run([&] { u->HandleError(Error("boom"), "Error doing it"); }), 1);
  EXPECT_EQ(err.str(), "FAILED\nError doing it:\nboom\n\n");
  EXPECT_EQ(out.str(), "");

  // There is no `SetUp` between the two halves, so the first report has to be cleared or it would
  // stand in front of the second. Quiet then drops the FAILED line and the closing blank line but
  // keeps context and message.
  err.str("");
  *u->ExposeQuietVar() = true;  // bound by --quiet
  EXPECT_EQ(Run([&] { u->HandleError(Status(Fail("boom")), "Error doing it"); }), 1);
  EXPECT_EQ(err.str(), "Error doing it:\nboom\n");
}

TEST_F(ResponseTest, InformationalLines) {
  struct C {
    const char* format;
    bool quiet;
    const char* out;
    const char* err;
  };
  // Table output carries all four lines. The machine formats lose the "..." and "OK" lines but
  // keep what `Say` and `Warn` print, and "Yaml" shows that the case of the name does not matter.
  // Quiet silences even the warning.
  const C cases[] = {
      {"table", false, "...\nsaid\nOK\n", "careful\n"},
      {"TABLE", true, "", ""},
      {"json", false, "said\n", "careful\n"},
      {"Yaml", false, "said\n", "careful\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    u->SetOutputFormat(c.format);
    u->SetQuiet(c.quiet);
    u->ConfirmRunningCommand();
    u->Say("said");
    u->Ok();
    u->Warn("careful");
    EXPECT_EQ(out.str(), c.out) << c.format;
    EXPECT_EQ(err.str(), c.err) << c.format;
  }
  // A format that is not known, like an empty one, counts as output for people.
  u->SetOutputFormat("xml");
  EXPECT_TRUE(u->OutputIsNotMachineReadable());
  u->SetOutputFormat("");
  EXPECT_TRUE(u->OutputIsNotMachineReadable());
}

struct FailureCase {
  const char* name;
  // A function rather than a ready answer, so each case builds its own when it runs. It may return
  // null, for a request that got no answer.
  std::function<std::shared_ptr<core::DetailedResponse>()> response;
  // Without a value the error handed to `ProcessResponse` stays unset; only the last case does
  // this.
  std::optional<std::string> error;
  std::string format;
  std::string out;
  std::string err;
};

TEST_F(ResponseTest, FailedAnswers) {
  // Nested error lists are flattened: two entries under `errors` beside one `trace` give two rows,
  // each repeating t1. The control bytes in the colour cases must come out as visible text such as
  // \x1b[31m, so a service cannot steer the terminal.
  const FailureCase cases[] = {
      {"error body with default keys: a record table on standard error",
       [] { return JsonResponse(404, R"({"code":"not_found","message":"Project was not found","trace":"abc"})"); },
       "Project was not found", "table", "Error response body\n",
       "FAILED\nProject was not found\n\n"
       "           \nCode:      not_found\nMessage:   Project was not found\n"},
      {"error body under json output still prints as a table", [] {
         return JsonResponse(400, R"({"errors":[{"code":"bad","message":"m1"},{"code":"worse","message":"m2"}],"trace":"t1"})");
       },
       "m1", "json", "Error response body\n",
       "FAILED\nm1\n\n"
       "trace   code    message\nt1      bad     m1\nt1      worse   m2\n"},
      {"undecodable body: its text in a one-column table",
       [] { return RawResponse(502, "<html>Bad Gateway</html>"); }, "Bad Gateway", "yaml",
       "Error response body\n", "FAILED\nBad Gateway\n\nvalues\n<html>Bad Gateway</html>\n"},
      {"service colours and erasures in the error body are shown, never run",
       [] { return JsonResponse(400, R"({"message":"\u001b[31mred\u001b[8m\u001b[2K"})"); }, "bad", "table",
       "Error response body\n", "FAILED\nbad\n\n           \nMessage:   \\x1b[31mred\\x1b[8m\\x1b[2K\n"},
      {"the same in an undecoded body", [] { return RawResponse(502, "<b>\x1b[K\x1b[31m</b>"); }, "Bad Gateway", "yaml",
       "Error response body\n", "FAILED\nBad Gateway\n\nvalues\n<b>\\x1b[K\\x1b[31m</b>\n"},
      // A good answer that did not decode was no error answer: no error body title, no table.
      {"a 200 answer that fails to decode: its text is the failure's detail",
       [] { return RawResponse(200, R"({"code":18446744073709551616})"); },
       "An error occurred while unmarshalling the response body: number out of range", "table", "",
       "FAILED\nError processing the response received, most likely an error response:\n"
       "An error occurred while unmarshalling the response body: number out of range\n"
       "{\"code\":18446744073709551616}\n\n"},
      {"no body", [] { return EmptyResponse(500); }, "Internal Server Error", "table", "",
       "FAILED\nError processing the response received, most likely an error response:\nInternal Server Error\n\n"},
      {"no answer at all", [] { return nullptr; }, "dial tcp: connection refused", "table", "",
       "FAILED\nError processing the response received, most likely an error response:\n"
       "dial tcp: connection refused\n\n"},
      {"unknown host gets the service's hint", [] { return nullptr; },
       "Get \"https://nowhere.invalid/v2/projects\": dial tcp: lookup nowhere.invalid: no such host", "table", "",
       "FAILED\nError processing the response received, most likely an error response:\n"
       "Get \"https://nowhere.invalid/v2/projects\": dial tcp: lookup nowhere.invalid: no such host\n\n"
       "Set PROJECT_URL to the projects service URL\n\n"},
      {"neither answer nor error", [] { return nullptr; }, std::nullopt, "json", "",
       "FAILED\nError processing the response received, most likely an error response:\n"
       "No information was returned from the service.\n\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    u->SetOutputFormat(c.format);
    // The query must not touch error bodies: the first case still prints Message beside Code,
    // although the query asks for `code` alone.
    u->SetJMESQuery("code");
    // Set for every case, though only the one with "no such host" in its error may print it. The
    // exact comparison of the others shows that the hint stays out of them.
    u->SetServiceErrorMessages({{"badURL", "Set PROJECT_URL to the projects service URL"}});
    OptError e;
    if (c.error) e = Error(*c.error);
    auto response = c.response();
    EXPECT_EQ(Run([&] { u->ProcessResponse(response, e); }), 1) << c.name;
    // The title line goes to standard output while the table below it goes to standard error, so
    // the two streams are checked apart.
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
}

// A large error body: the head on standard error, then how much was left out.
TEST_F(ResponseTest, LargeErrorBodiesAreCut) {
  struct C {
    const char* name;
    std::function<std::shared_ptr<core::DetailedResponse>()> response;
    // Whether the report has to end with the line that counts the bytes left out.
    bool note;
  };
  const std::string huge(200 * 1024, 'x');
  // Two-byte characters across the cut: the printed head ends on a whole character.
  std::string accents;
  while (accents.size() < 100 * 1024 + 1) accents += "\xc3\xa9";
  // The leading "y" puts every two-byte character at an odd offset, so a cut after an even number
  // of bytes falls inside one. The lambdas refer to `huge` and `accents`, which outlive the loop
  // below.
  const C cases[] = {
      {"undecoded body of 200 KiB", [&] { return RawResponse(502, huge); }, true},
      {"undecoded body of two-byte characters", [&] { return RawResponse(502, "y" + accents); }, true},
      {"JSON body with a 200 KiB message", [&] { return JsonResponse(500, R"({"message":")" + huge + R"("})"); }, true},
      {"small body: printed whole, no note", [] { return RawResponse(502, "short"); }, false},
      {"a head the core kept: the part it dropped is counted", [] {
         auto r = RawResponse(502, std::string(kErrorBodyPrintLimit, 'z'));
         // Here `RawResult` is only a head that exactly fills the limit, so nothing more needs
         // cutting; the note must come from this count alone.
         r->RawResultLeftOut = 200000;
         return r;
       },
       true},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(Run([&] { u->ProcessResponse(c.response(), Error("failed")); }), 1) << c.name;
    const std::string text = err.str();
    // Index of the line break before the note's opening bracket. The byte before it is the last
    // one printed of the body, and the count of bytes left out starts two places after it.
    const size_t note = text.find("\n[");
    if (!c.note) {
      EXPECT_EQ(note, std::string::npos) << c.name;
      continue;
    }
    ASSERT_NE(note, std::string::npos) << c.name;
    EXPECT_TRUE(text.ends_with(" more bytes of the error answer not shown]\n")) << c.name;
    // Skips the error message and the blank line after it: "failed" and two line breaks are 8
    // bytes. The search is case-sensitive, so the FAILED heading does not match.
    const size_t body_start = text.find("failed\n\n") + 8;
    EXPECT_LE(note - body_start, kErrorBodyPrintLimit) << c.name;
    // The cut may step back to the start of a character. UTF-8 characters have at most four bytes,
    // so at most three bytes of the limit go unused.
    EXPECT_GE(note - body_start, kErrorBodyPrintLimit - 3) << c.name;
    // Shown and left out together cover the whole body.
    const size_t left_out = std::stoull(text.substr(note + 2));
    // Checked for text bodies only. A JSON body is printed as a table, whose length cannot be set
    // against the length of the body.
    if (auto r = c.response(); r->RawResult) { EXPECT_GE(note - body_start + left_out, r->RawResult->size()) << c.name; }
    EXPECT_GT(left_out, 30000u) << c.name;
    // 0xc3 is the first byte of the two-byte character in `accents`; as the last byte printed it
    // would have lost its second half.
    EXPECT_NE(static_cast<unsigned char>(text[note - 1]), 0xc3) << c.name << ": a character cut in two";
  }
}

// The failure report prints a service's text masked, whoever made the answer: the table of a
// JSON refusal, a text body, and a good answer that did not decode, whole or cut.
TEST_F(ResponseTest, FailureReportsMaskSecrets) {
  // Harmless pairs fill the text to at least 100 bytes past the print limit, so the cut falls
  // before the secret pair is reached.
  std::string long_pairs = "[";
  while (long_pairs.size() < kErrorBodyPrintLimit + 100) long_pairs += R"({"name":"n","value":"v"},)";
  // The value stands before the name that marks it as secret, and the pair closes the array, so
  // the whole text is valid JSON.
  long_pairs += R"({"value":"S3KR1T-5","name":"pw"}])";
  struct C {
    const char* name;
    std::function<std::shared_ptr<core::DetailedResponse>()> response;
    // A harmless piece of the body that must still be printed; otherwise a report that masked or
    // dropped everything would pass.
    const char* kept;
  };
  const C cases[] = {
      {"a JSON refusal's table", [] { return JsonResponse(500, R"({"password":"S3KR1T-1","d1":{"apiKey":"S3KR1T-2"},"trace":"t-1"})"); },
       "t-1"},
      {"a text error body", [] { return RawResponse(502, "upstream said password=S3KR1T-3&user=u2"); }, "user=u2"},
      {"a good answer that did not decode", [] { return RawResponse(200, R"({"a":[1],"properties":{"password":"S3KR1T-4","host":"h1"}})"); },
       "h1"},
      {"a good answer cut: its head read up to the cut", [&] { return RawResponse(200, long_pairs); }, "\"value\":\"v\""},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(Run([&] { u->ProcessResponse(c.response(), Error("failed")); }), 1) << c.name;
    // Both streams are joined because a failure report writes to both. All planted secrets begin
    // alike, so one search finds any of them.
    const std::string text = out.str() + err.str();
    EXPECT_EQ(text.find("S3KR1T"), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find(c.kept), std::string::npos) << c.name << "\n" << text;
  }
}

// With quiet set the table still follows the error, but the FAILED line, the blank line and the
// title on standard output are gone.
TEST_F(ResponseTest, QuietFailureWithBody) {
  u->SetQuiet(true);
  EXPECT_EQ(Run([&] { u->ProcessResponse(JsonResponse(409, R"({"message":"conflict"})"), Error("conflict")); }), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "conflict\n           \nMessage:   conflict\n");
}

struct GoodCase {
  const char* name;
  std::string format;
  bool raw;
  // Picks the entry point: true calls `ProcessEmptyResponse` with status 204, false calls
  // `ProcessResponse` with status 200 and no body.
  bool empty_processing;
  std::string out;
};

TEST_F(ResponseTest, GoodAnswers) {
  // The same missing body prints differently by entry point: OK or an empty string where none was
  // expected, "Nothing to show." or null where one was. Raw output strips the quotes from the
  // empty string, which leaves just the line break.
  const GoodCase cases[] = {
      {"empty answer in table mode: OK alone", "table", false, true, "OK\n"},
      {"empty answer in json: the empty string alone", "json", false, true, "\"\"\n"},
      {"empty answer in json under raw output: an empty line", "json", true, true, "\n"},
      {"empty answer in yaml", "yaml", false, true, "\"\"\n\n"},
      {"no body given to ProcessResponse, table", "table", false, false, "Nothing to show.\n"},
      {"no body given to ProcessResponse, json", "json", false, false, "null\n"},
      {"no body given to ProcessResponse, yaml", "yaml", false, false, "null\n\n"},
  };
  for (const auto& c : cases) {
    SetUp();
    u->SetOutputFormat(c.format);
    u->SetShouldOutputRawJson(c.raw);
    EXPECT_EQ(Run([&] {
                if (c.empty_processing) u->ProcessEmptyResponse(EmptyResponse(204), std::nullopt);
                else u->ProcessResponse(EmptyResponse(200), std::nullopt);
              }),
              0)
        << c.name;
    EXPECT_EQ(out.str(), c.out) << c.name;
    EXPECT_EQ(err.str(), "") << c.name;
  }
}

TEST_F(ResponseTest, GoodJsonAnswer) {
  u->SetOutputFormat("json");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through floating point
  // would print a final 2. The expected text also has the keys sorted, `b` before `total`.
  ASSERT_EQ(Run([&] { u->ProcessResponse(JsonResponse(200, R"({"total":9007199254740993,"b":[1.5,2]})"), std::nullopt); }),
            0);
  EXPECT_EQ(out.str(), "{\n  \"b\": [\n    1.5,\n    2\n  ],\n  \"total\": 9007199254740993\n}\n");
}

TEST_F(ResponseTest, ModelResultsKnownByType) {
  // An unregistered model prints from the JSON it was decoded from.
  auto r = std::make_shared<core::DetailedResponse>();
  r->Result.kind = core::ResultKind::Model;
  // A plain int stands in the model slot as a type nobody registered, so the printer has to fall
  // back on `Result.json`.
  r->Result.model = 42;
  r->Result.json = J(R"({"n":1})");
  u->SetOutputFormat("json");
  ASSERT_EQ(Run([&] { u->ProcessResponse(r, std::nullopt); }), 0);
  EXPECT_EQ(out.str(), "{\n  \"n\": 1\n}\n");
}

// ProcessResponse takes the answer it prints: the same bytes as printing a copy, and afterwards
// neither the parsed tree nor the decoded records are held by the answer.
TEST_F(ResponseTest, PrintedAnswersGiveUpTreeAndRecords) {
  using testapi::utilrecords::ResourceList;
  // Makes the type known to the printer before the first answer is printed, unlike the int in the
  // test above.
  RegisterResultType<ResourceList>();
  const std::string body =
      R"({"total":2,"resources":[{"metadata":{"guid":"g1","created_at":"2024-01-02T03:04:05.000Z"},)"
      R"("entity":{"name":"a","tags":["x","y"]}},{"entity":{"name":"b"}}],"next":{"href":"/n"},"extra":1})";
  // Builds a new answer on each call, because `ProcessResponse` empties the one it prints and the
  // comparison needs two equal ones.
  auto answer = [&] {
    auto r = JsonResponse(200, body);
    std::shared_ptr<ResourceList> model;
    EXPECT_TRUE(core::UnmarshalModel(&r->Result.json, "", &model, &testapi::utilrecords::UnmarshalResourceList));
    r->Result.kind = core::ResultKind::Model;
    r->Result.model = model;
    return r;
  };
  for (const char* format : {"table", "json", "yaml"}) {
    for (const char* query : {"", "resources[].entity.name"}) {
      SetUp();
      u->SetOutputFormat(format);
      u->SetJMESQuery(query);
      ASSERT_EQ(Run([&] { u->PrintOutput(ResultValue::FromResponse(*answer())); }), 0);
      const std::string want = out.str();
      // The second print goes to the same stream, so the first text must be removed before the two
      // are compared.
      out.str("");
      auto r = answer();
      // The shared pointer from the cast dies with this statement and leaves only a weak one. It
      // therefore expires as soon as the answer and the printer have let go of the records.
      std::weak_ptr<ResourceList> records = std::any_cast<std::shared_ptr<ResourceList>>(r->Result.model);
      ASSERT_EQ(Run([&] { u->ProcessResponse(r, std::nullopt); }), 0);
      EXPECT_EQ(out.str(), want) << format << " " << query;
      EXPECT_TRUE(r->Result.json.is_null()) << format;
      EXPECT_TRUE(records.expired()) << format;
    }
  }
  // An answer read lazily: taken, it is the printer's alone, so the printer may take the held
  // first element's long text from it; printed so, it prints what a copy prints.
  const std::string long_body = R"({"total":1,"resources":[{"metadata":{"guid":"g1"},"entity":{"name":"a",)"
                                R"("description":")" + std::string(size_t{80} << 10, 'd') + R"("}}]})";
  auto lazy_answer = [&] {
    auto r = JsonResponse(200, long_body);
    // A copy, so that `long_body` stays whole for later calls whatever the reader does with the
    // text it is given.
    std::string text = long_body;
    std::shared_ptr<const lib::model::LazyRecord> lazy = lib::model::ReadLazyRecord(ResourceList::Info(), text, {});
    EXPECT_NE(lazy, nullptr);
    // Drops the parsed tree, so whatever is printed has to come from the lazy record.
    r->Result = {};
    r->Result.kind = core::ResultKind::Model;
    r->Result.model = lazy;
    return r;
  };
  {
    // The response dies at the end of this statement, so `taken` must hold the source itself.
    // Without a lazy source of its own, the loop below would not exercise taking text from the
    // record.
    ResultValue taken = TakeAnswer(*lazy_answer());
    ASSERT_NE(taken.OwnSource(), nullptr);
    ASSERT_NE(taken.OwnSource()->lazy, nullptr);
  }
  for (const char* format : {"json", "yaml"}) {
    for (const char* query : {"", "resources[0].entity.description"}) {
      SetUp();
      u->SetOutputFormat(format);
      u->SetJMESQuery(query);
      // Kept in a variable so that the record can be examined after printing; the answer passed to
      // `ProcessResponse` below is a temporary that nobody else holds.
      auto copied = lazy_answer();
      ASSERT_EQ(Run([&] { u->PrintOutput(ResultValue::FromResponse(*copied)); }), 0);
      const std::string want = out.str();
      out.str("");
      // The response still holds its answer: the printer took nothing from it.
      const auto& kept = std::any_cast<const std::shared_ptr<const lib::model::LazyRecord>&>(copied->Result.model);
      // `Given` marks a first element that was handed out. Printing a copy must leave it in place,
      // as the response still refers to the same record.
      for (const auto& l : kept->lists) EXPECT_NE(l.first, lib::model::LazyRecord::First::Given) << format;
      ASSERT_EQ(Run([&] { u->ProcessResponse(lazy_answer(), std::nullopt); }), 0);
      EXPECT_EQ(out.str(), want) << format << " " << query;
    }
  }
  // A generic answer moves into the printed value.
  SetUp();
  u->SetOutputFormat("json");
  auto r = JsonResponse(200, R"({"a":[1,2]})");
  ASSERT_EQ(Run([&] { u->ProcessResponse(r, std::nullopt); }), 0);
  EXPECT_EQ(out.str(), "{\n  \"a\": [\n    1,\n    2\n  ]\n}\n");
  // The parsed tree was moved out and not copied, so the response is left with a null value.
  EXPECT_TRUE(r->Result.json.is_null());
}

}  // namespace
}  // namespace tessel::utils
