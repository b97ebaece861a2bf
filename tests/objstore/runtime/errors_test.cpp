// Texts of the coded errors and of the parameter validation errors, and how causes unfold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/reasons.h"
#include "core/redaction_table.h"
#include "objstore/dumped_bytes.h"
#include "objstore/sorvane/request/validation.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::errors_test {
namespace {

using namespace sorvaneerr;

// The text is built as "code: message", then an optional detail on a line indented by a tab, then
// "caused by:" with the causes one to a line. The colon and blank after the code stay even when
// the message is empty.
TEST(ErrorText, Table) {
  auto cause = New("Inner", "inner message", nullptr);
  struct Case {
    const char* name;
    ErrorRef err;
    std::string text;
  } cases[] = {
      {"no cause", New("InvalidEndpointURL", "invalid endpoint uri", nullptr), "InvalidEndpointURL: invalid endpoint uri"},
      {"one cause", New("RequestError", "send request failed", Plain("dial tcp: refused")),
       "RequestError: send request failed\ncaused by: dial tcp: refused"},
      {"empty message", New("Code", "", nullptr), "Code: "},
      {"two causes", NewBatchError("Batch", "m", {Plain("a"), Plain("b")}), "Batch: m\ncaused by: a\nb"},
      {"nested cause", New("Outer", "o", cause), "Outer: o\ncaused by: Inner: inner message"},
      {"request failure", NewRequestFailure(New("NotFound", "gone", nullptr), 404, "req-1"),
       "NotFound: gone\n\tstatus code: 404, request id: req-1"},
      {"request failure, no id", NewRequestFailure(New("E", "m", Plain("c")), 500, ""),
       "E: m\n\tstatus code: 500, request id: \ncaused by: c"},
      {"unmarshal", NewUnmarshalError(Plain("bad xml"), "failed to decode", "ab\x01"),
       "UnmarshalError: failed to decode\n\t00000000  61 62 01 " + std::string(41, ' ') + "|ab.|\n\ncaused by: bad xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err->ErrorText(), c.text) << c.name;
    // Errors that carry a code also offer String, which must give the very text of ErrorText.
    // AsError yields null for those that carry none.
    if (auto* e = AsError(c.err)) {
      EXPECT_EQ(e->String(), c.text) << c.name;
    }
  }
  // The extra text stands on its own tabbed line after the message, and a null cause adds no
  // "caused by" part.
  EXPECT_EQ(SprintError("C", "m", "extra", nullptr), "C: m\n\textra");
  // The separator goes between causes only, so one cause stands bare and an empty list gives an
  // empty text.
  EXPECT_EQ(JoinErrorTexts({Plain("only")}), "only");
  EXPECT_EQ(JoinErrorTexts({}), "");
}

// A body that is no error document is dumped as the report's rules read it whole: a secret shows
// in neither column, one cut by the dump's bound or by the body's read included.
TEST(ErrorText, TheDumpShowsTheBodyAsTheRulesReadIt) {
  const std::string token = "STSFwoGZXIvYXdzEJrQ9x7TOKEN0123456789abcdefghij";
  // A full dump row takes 79 characters: 60 up to the first bar, 16 for the text, the two bars
  // making 18 with it, and a line break. It shows 16 bytes, so this is the number of body bytes
  // whose whole rows fit into kErrorTextLimit.
  const size_t dump_bytes = kErrorTextLimit / 79 * 16;
  // Lines up to 8 bytes before the dump's bound, where the token begins.
  std::string lines;
  while (lines.size() + 19 < dump_bytes - 30) lines += "<p>retry later</p>\n";
  // This brings the length to exactly dump_bytes - 30. The header name with its colon and blank
  // takes 22 bytes, so the token starts 8 bytes before the bound. The loop stops at dump_bytes -
  // 31 or less, so the count of padding characters cannot go below zero.
  lines += std::string(dump_bytes - 31 - lines.size(), 'x') + "\n";
  // The middle row expects just the header's name, because the 8 bytes left before the bound are
  // fewer than the 10 of "[redacted]". In the last row the body itself ends after 20 characters of
  // the token, and left_out tells the error that more of it existed.
  struct Case {
    const char* what;
    std::string body;
    uint64_t left_out;
    std::string kept;
  } cases[] = {
      {"a header line", "<pre>\nX-Amz-Security-Token: " + token + "\nnext</pre>", 0, "X-Amz-Security-Token: [redacted]\nnext"},
      {"across the dump's bound", lines + "X-Amz-Security-Token: " + token + "\n", 0, "X-Amz-Security-Token: "},
      {"at the end of the body read", "<p>a</p>\npassword=" + token.substr(0, 20), 4096, "password=[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = NewUnmarshalError(Plain("bad xml"), "failed to unmarshal error message", c.body, c.left_out)->ErrorText();
    // The two results are the body as rebuilt from the hexadecimal column and the characters
    // between the bars. Expected text is looked up in the first, as line breaks show only as dots
    // in the second.
    const auto [hex_bytes, chars] = test_support::DumpedBytes(text);
    EXPECT_NE(hex_bytes.find(c.kept), std::string::npos) << text.substr(0, 400);
    // Pieces of 8 characters are taken at 0, 4, 8 and 12, all within the 20 that the shortest row
    // contains. Looking for the whole token would miss a partial leak, whereas any leaked run of
    // 11 of these characters includes one of the pieces.
    for (size_t at = 0; at + 8 <= 20; at += 4) {
      const std::string piece = token.substr(at, 8);
      EXPECT_EQ(hex_bytes.find(piece), std::string::npos) << piece;
      EXPECT_EQ(chars.find(piece), std::string::npos) << piece;
    }
  }
}

// The dump's rows are the program's, made of redacted bytes: the failure printer shows them as
// made and reads only the report's other parts, so a line break dumped as "." joins no tag's
// name to the rows and the cause after them; every form of the redaction's table stays hidden
// in both columns with that second reading gone.
TEST(ErrorText, TheDumpsRowsArePrintedAsMade) {
  // The line break inside the opening tag is the hard part: in the character column it becomes
  // dots, so a second reading of the dump would see a different tag name.
  const std::string body = "<html><body><password\r\n>S1-SECRET</password><p>retry later</p></body></html>";
  const std::string report =
      "Error uploading file:\n" + NewUnmarshalError(Plain("bad xml"), "failed to unmarshal error message", body)->ErrorText();
  const std::string shown = core::ShownReport(report);
  // The body was redacted before it was dumped, so the printer has nothing left to change and must
  // return the report untouched.
  EXPECT_EQ(shown, report);
  EXPECT_TRUE(shown.ends_with("|\n\ncaused by: bad xml")) << shown;
  EXPECT_EQ(test_support::DumpedBytes(shown).first,
            "<html><body><password\r\n>[redacted]</password><p>retry later</p></body></html>");
  EXPECT_EQ(shown.find("S1-SECRET"), std::string::npos) << shown;
  // A cause or a context holding a secret is still read.
  const std::string caused = NewUnmarshalError(Plain("said password=S2-SECRET"), "m", body)->ErrorText();
  // The rows are exempt from the printer's reading but the cause is not: this secret sits after
  // them and has to go.
  EXPECT_EQ(core::ShownReport(caused).find("S2-SECRET"), std::string::npos);
  for (const auto& c : testing_tables::kRedactionCases) {
    // Table rows without a secret have no mark to look for.
    if (!c.secret) continue;
    const std::string text = core::ShownReport(NewUnmarshalError(Plain("bad xml"), "m", c.text)->ErrorText());
    const auto [hex_bytes, chars] = test_support::DumpedBytes(text);
    // The whole text is searched along with both columns, to catch a secret that appears outside
    // the dump's rows.
    for (const std::string* column : {&hex_bytes, &chars, &text})
      EXPECT_EQ(column->find(testing_tables::kSecretMark), std::string::npos) << c.what << "\n" << text;
    // The cause must still end the report, which fails if a redaction rule runs on past the body
    // and swallows what follows.
    EXPECT_TRUE(text.ends_with("\ncaused by: bad xml")) << c.what << "\n" << text;
  }
}

TEST(ErrorText, HexDump) {
  // Before the bar a row has 60 columns: 8 for the offset, 2 blanks, and two groups of 8 bytes at
  // 3 columns each with one blank after each group. Three bytes fill 9 of the 50 after the offset
  // and leave 41 blanks, while the lone 17th byte leaves 47. Characters 0x20 to 0x7e show as
  // themselves, so 0x7f and 0xff become dots. That row's text is split because digits right after
  // \xff would be read as part of the escape.
  struct Case {
    std::string bytes;
    std::string dump;
  } cases[] = {
      {"", ""},
      {"abc", "00000000  61 62 63 " + std::string(41, ' ') + "|abc|\n"},
      {"0123456789abcdef", "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"},
      {std::string("\x7f\x20\x7e\xff", 4) + "12345678" + "Z",
       "00000000  7f 20 7e ff 31 32 33 34  35 36 37 38 5a " + std::string(10, ' ') + "|. ~.12345678Z|\n"},
      {std::string(17, 'x'),
       "00000000  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n"
       "00000010  78 " + std::string(47, ' ') + "|x|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDump(c.bytes), c.dump) << c.bytes;
  // The bar of a short line stands where a full line's does.
  EXPECT_EQ(HexDump("abc").find('|'), HexDump("0123456789abcdef").find('|'));
}

TEST(ErrorCauses, OrigErrRules) {
  EXPECT_EQ(New("C", "m", nullptr)->OrigErr(), nullptr);
  auto only = Plain("only");
  // A single cause comes back as the very object that was passed in, without a batch around it.
  EXPECT_EQ(New("C", "m", only)->OrigErr(), only);

  auto plain_two = NewBatchError("C", "m", {Plain("a"), Plain("b")});
  // The reference is kept in a variable of its own, because the raw pointer from the cast on the
  // next line does not keep the batch alive.
  auto batch_ref = plain_two->OrigErr();
  auto* batch = dynamic_cast<const BatchedErrors*>(batch_ref.get());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Code(), "BatchedErrors");
  EXPECT_EQ(batch->Message(), "multiple errors occurred");
  EXPECT_EQ(batch->OrigErrs().size(), 2u);

  auto second = Plain("second");
  // When the first cause has a code, its code and message become those of the returned batch and
  // only the remaining causes stay in the list. Two plain causes, as above, get a general code and
  // message and both stay listed.
  auto coded_first = NewBatchError("C", "m", {New("First", "first message", nullptr), second});
  auto rest_ref = coded_first->OrigErr();
  auto* rest = dynamic_cast<const BatchedErrors*>(rest_ref.get());
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->Code(), "First");
  EXPECT_EQ(rest->Message(), "first message");
  ASSERT_EQ(rest->OrigErrs().size(), 1u);
  EXPECT_EQ(rest->OrigErrs()[0], second);

  // A request failure passes code, message and cause through; its causes list holds one none.
  auto failure = NewRequestFailure(New("C", "m", nullptr), 404, "id");
  EXPECT_EQ(failure->StatusCode(), 404);
  EXPECT_EQ(failure->RequestID(), "id");
  auto* causes = dynamic_cast<const BatchedErrors*>(failure.get());
  ASSERT_NE(causes, nullptr);
  ASSERT_EQ(causes->OrigErrs().size(), 1u);
  // Code that walks the causes of a request failure has to expect a null entry; the list is not
  // empty when there is no cause.
  EXPECT_EQ(causes->OrigErrs()[0], nullptr);
  // NewRequestFailure takes a coded Error, hence the cast. The wrapped batch's two causes stay
  // visible through the failure.
  auto batched_failure = NewRequestFailure(
      std::dynamic_pointer_cast<const Error>(NewBatchError("C", "m", {Plain("a"), Plain("b")})), 500, "");
  EXPECT_EQ(dynamic_cast<const BatchedErrors*>(batched_failure.get())->OrigErrs().size(), 2u);

  auto unmarshal = NewUnmarshalError(only, "msg", "xyz");
  EXPECT_EQ(unmarshal->Code(), "UnmarshalError");
  EXPECT_EQ(unmarshal->OrigErr(), only);
  // Bytes returns the body as it was given, not the dump that goes into the text.
  EXPECT_EQ(unmarshal->Bytes(), "xyz");

  // Each call gives the same object, so callers may recognise this error by comparing references.
  EXPECT_EQ(ErrMissingRegion(), ErrMissingRegion());
  EXPECT_EQ(ErrMissingRegion()->ErrorText(), "MissingRegion: could not find region configuration");
  EXPECT_EQ(ErrMissingEndpoint()->ErrorText(),
            "MissingEndpoint: 'Endpoint' configuration is required for this service");
}

TEST(ValidationErrors, TextsAndPaths) {
  using namespace request;
  // Limits, formats and offending values come before the field's name, which closes the text.
  struct Case {
    std::shared_ptr<ErrInvalidParam> err;
    std::string code;
    std::string text;
  } cases[] = {
      {NewErrParamRequired("Bucket"), "ParamRequiredError", "ParamRequiredError: missing required field, Bucket."},
      {NewErrParamMinLen("Key", 1), "ParamMinLenError", "ParamMinLenError: minimum field size of 1, Key."},
      {NewErrParamMaxLen("Tag", 8, "toolongvalue"), "ParamMaxLenError",
       "ParamMaxLenError: maximum size of 8, toolongvalue, Tag."},
      {NewErrParamFormat("Host", "host label", "a..b"), "ParamFormatInvalidError",
       "ParamFormatInvalidError: format host label, a..b, Host."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err->Code(), c.code);
    EXPECT_EQ(c.err->ErrorText(), c.text);
    EXPECT_EQ(c.err->OrigErr(), nullptr);
  }
  // The limits and the format can also be read back as values, without taking the text apart.
  EXPECT_EQ(NewErrParamMinLen("K", 3)->MinLen(), 3);
  EXPECT_EQ(NewErrParamMaxLen("K", 9, "v")->MaxLen(), 9);
  EXPECT_EQ(NewErrParamFormat("K", "f", "v")->Format(), "f");

  // Two levels of nesting: the outer record's name wins and the path reads from the outside in.
  ErrInvalidParams rule("LifecycleRule");
  rule.Add(NewErrParamRequired("Status"));
  ErrInvalidParams config("LifecycleConfiguration");
  // AddNested puts the given path in front of each field of the inner set. Traced outward,
  // "Status" becomes "Rules[0].Status" and then gains "LifecycleConfiguration." in front, while
  // the inner set's own name, LifecycleRule, does not show.
  config.AddNested("Rules[0]", rule);
  ErrInvalidParams input("PutBucketLifecycleConfigurationInput");
  input.AddNested("LifecycleConfiguration", config);
  // An inner set without errors adds nothing, so callers may nest the result of each check without
  // testing it first. The count below stays at 1.
  input.AddNested("Empty", ErrInvalidParams("Nothing"));
  ASSERT_EQ(input.Len(), 1u);
  EXPECT_EQ(input.Errors()[0]->Field(), "PutBucketLifecycleConfigurationInput.LifecycleConfiguration.Rules[0].Status");

  ErrInvalidParams put("PutObjectInput");
  put.Add(NewErrParamRequired("Bucket"));
  put.Add(NewErrParamMinLen("Key", 1));
  EXPECT_EQ(put.ErrorText(),
            "InvalidParameter: 2 validation error(s) found.\n"
            "- missing required field, PutObjectInput.Bucket.\n"
            "- minimum field size of 1, PutObjectInput.Key.\n");
  auto batch_ref = put.OrigErr();
  auto* batch = dynamic_cast<const sorvaneerr::BatchedErrors*>(batch_ref.get());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Code(), "InvalidParameter");
  // Seen as a cause, the set unfolds into a batch with one entry for each invalid field.
  EXPECT_EQ(batch->OrigErrs().size(), 2u);

  ErrInvalidParams twice("Outer");
  ErrInvalidParams inner("Inner");
  inner.Add(NewErrParamRequired("X"));
  twice.AddNested("A", inner);
  // Nesting copies from the inner set, so it can be used again, and equal paths are counted
  // separately instead of being merged.
  twice.AddNested("A", inner);
  EXPECT_EQ(twice.Message(), "2 validation error(s) found.");

  ErrInvalidParams one("R");
  one.Add(NewErrParamRequired("F"));
  EXPECT_EQ(one.ErrorText(), "InvalidParameter: 1 validation error(s) found.\n- missing required field, R.F.\n");
  // An empty set turns into a null reference, which lets a Validate method end with this call
  // whether or not it found something.
  EXPECT_EQ(AsValidationError(ErrInvalidParams("Empty")), nullptr);
  EXPECT_NE(AsValidationError(std::move(one)), nullptr);
}

}  // namespace
}  // namespace tessel::objstore::errors_test
