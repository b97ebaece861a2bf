/*
 * Drives single flags, the text type that holds their descriptions, the usage listing and a few
 * quoting helpers through their results alone. The tests get their flags from one helper that
 * turns a spec into an owned flag, then set values and read back the shown text, the typed value,
 * the default and the changed mark. Building a flag already writes its default into a bound
 * variable, so those tests fill the variable with something else first. Flags in a listing are
 * held by one vector and lent to the listing as plain pointers, so the owner must outlive the
 * view.
 */
#include "lib/cli/flag.h"
#include "lib/text/quote.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessel::lib::cli {
namespace {

// A refused spec records a test failure and yields null, without ending the calling test. Callers
// use the result unchecked, so they pass only specs that are meant to build.
std::unique_ptr<Flag> MakeFlag(const FlagSpec& spec) {
  auto f = Flag::Make(spec);
  EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().message());
  return f ? std::move(*f) : nullptr;
}

// One row of the value table. Each row needs at least one value, because the label is made from
// the last one.
struct SetCase {
  FlagKind kind;
  std::vector<std::string> values;  // given in order
  std::string want;                 // ValueString after the last, or the error
  bool fails = false;
};

TEST(FlagValue, ParsesEachKind) {
  // Each group shows a limit of its kind. 9223372036854775807 is the largest signed 64-bit number,
  // so one more is out of range rather than bad syntax. Floats change to an exponent between
  // 123456 and 1e6, and between 0.0001 and 0.00001. A list splits "a,b" into two entries, while an
  // array keeps it as one and therefore shows it quoted. A map is shown in key order, and "a=1,2",
  // with its single "=", is one pair whose value holds the comma.
  const SetCase cases[] = {
      {FlagKind::kText, {"a b"}, "a b"},
      {FlagKind::kText, {""}, ""},
      {FlagKind::kInt, {"12"}, "12"},
      {FlagKind::kInt, {"-3"}, "-3"},
      {FlagKind::kInt, {"+4"}, "4"},
      {FlagKind::kInt, {"9223372036854775807"}, "9223372036854775807"},
      {FlagKind::kInt, {"9223372036854775808"}, "value out of range", true},
      {FlagKind::kInt, {"x"}, "invalid syntax", true},
      {FlagKind::kInt, {"1.5"}, "invalid syntax", true},
      {FlagKind::kInt, {"+-1"}, "invalid syntax", true},
      {FlagKind::kInt, {""}, "invalid syntax", true},
      {FlagKind::kInt, {" 1"}, "invalid syntax", true},
      {FlagKind::kFloat, {"1.25"}, "1.25"},
      {FlagKind::kFloat, {"1e6"}, "1e+06"},
      {FlagKind::kFloat, {"123456"}, "123456"},
      {FlagKind::kFloat, {"0.0001"}, "0.0001"},
      {FlagKind::kFloat, {"0.00001"}, "1e-05"},
      {FlagKind::kFloat, {"-2"}, "-2"},
      {FlagKind::kFloat, {"abc"}, "invalid syntax", true},
      {FlagKind::kFloat, {"1e999"}, "value out of range", true},
      {FlagKind::kFloat, {"NaN"}, "invalid syntax", true},
      {FlagKind::kFloat, {"nan"}, "invalid syntax", true},
      {FlagKind::kFloat, {"Inf"}, "invalid syntax", true},
      {FlagKind::kFloat, {"-inf"}, "invalid syntax", true},
      {FlagKind::kFloat, {"+Infinity"}, "invalid syntax", true},
      {FlagKind::kBool, {"t"}, "true"},
      {FlagKind::kBool, {"FALSE"}, "false"},
      {FlagKind::kBool, {"1"}, "true"},
      {FlagKind::kBool, {"yes"}, "invalid syntax", true},
      {FlagKind::kTextList, {"a,b"}, "[a,b]"},
      {FlagKind::kTextList, {"a,b", "c"}, "[a,b,c]"},
      {FlagKind::kTextList, {"\"x,y\",z"}, "[\"x,y\",z]"},
      {FlagKind::kTextList, {""}, "[]"},
      {FlagKind::kTextList, {"a\"b"}, "bare \" in non-quoted field", true},
      {FlagKind::kTextList, {"\"ab"}, "extraneous or missing \" in quoted field", true},
      {FlagKind::kTextArray, {"a=1,b=2"}, "[\"a=1,b=2\"]"},
      {FlagKind::kTextArray, {"a,b", "c"}, "[\"a,b\",c]"},
      {FlagKind::kTextMap, {"b=2,a=1"}, "[a=1,b=2]"},
      {FlagKind::kTextMap, {"a=1,2"}, "[\"a=1,2\"]"},
      {FlagKind::kTextMap, {"a=1", "b=2"}, "[a=1,b=2]"},
      {FlagKind::kTextMap, {"a"}, "a must be formatted as key=value", true},
      {FlagKind::kTextMap, {"a=1,b,c=2"}, "b must be formatted as key=value", true},
  };
  for (const auto& c : cases) {
    auto f = MakeFlag({.kind = c.kind, .name = "x"});
    Status st = Ok();
    for (const auto& v : c.values) {
      st = f->Set(v);
      // Stopping at the first failure keeps its error in st; a later value that parsed would
      // overwrite it.
      if (!st) break;
    }
    std::string label = std::string(f->TypeName()) + " " + c.values.back();
    if (c.fails) {
      ASSERT_FALSE(st.has_value()) << label;
      EXPECT_EQ(st.error().message(), c.want) << label;
      // A refused value must not mark the flag as changed. This holds for the rows as they stand
      // because each failing row gives a single value, so no earlier success has set the mark.
      EXPECT_FALSE(f->changed()) << label;
    } else {
      ASSERT_TRUE(st.has_value()) << label << ": " << st.error().message();
      EXPECT_EQ(f->ValueString(), c.want) << label;
      EXPECT_TRUE(f->changed()) << label;
    }
  }
}

// The default counts as a placeholder for lists: the first Set drops it, and later ones add to
// what was set.
TEST(FlagValue, ListReplacesItsDefaultThenAppends) {
  std::vector<std::string> bound = {"stale"};
  auto f = MakeFlag({.kind = FlagKind::kTextList, .name = "tags", .def = "d1,d2", .target = &bound});
  // "stale" is gone before any Set, so building the flag overwrites the variable with the parsed
  // default.
  EXPECT_EQ(bound, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(f->DefValue(), "[d1,d2]");
  // The first call turns d1,d2 into a; the second splits its text and appends, giving a,b,c.
  ASSERT_TRUE(f->Set("a"));
  ASSERT_TRUE(f->Set("b,c"));
  EXPECT_EQ(bound, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(f->GetStrings(), bound);
}

// Each variable starts with a value that differs from its flag's default. With no default in the
// spec, the variable gets the kind's zero value: empty text or false.
TEST(FlagValue, BoundTargetsStartAtTheDefault) {
  std::string text = "old";
  std::int64_t number = 9;
  bool on = true;
  auto t = MakeFlag({.kind = FlagKind::kText, .name = "t", .target = &text});
  auto n = MakeFlag({.kind = FlagKind::kInt, .name = "n", .def = "7", .target = &number});
  auto b = MakeFlag({.kind = FlagKind::kBool, .name = "b", .target = &on});
  EXPECT_EQ(text, "");
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(on);
  ASSERT_TRUE(n->Set("11"));
  EXPECT_EQ(number, 11);
  EXPECT_EQ(n->GetInt(), 11);
  // The default's text is kept apart from the value, so setting 11 leaves it at 7.
  EXPECT_EQ(n->DefValue(), "7");
  // Two flags may share one variable.
  auto t2 = MakeFlag({.kind = FlagKind::kText, .name = "t2", .target = &text});
  // Set through t2 but read through t: a bound flag reads the shared variable itself, not a copy
  // taken earlier.
  ASSERT_TRUE(t2->Set("v"));
  EXPECT_EQ(t->GetString(), "v");
}

// Without a target the flag keeps its own value. Specs that give no kind come out as text flags.
TEST(FlagValue, UnboundFlagsReadTheirDefault) {
  auto text = MakeFlag({.name = "output", .def = "table"});
  auto none = MakeFlag({.name = "name"});
  auto number = MakeFlag({.kind = FlagKind::kInt, .name = "n", .def = "5"});
  EXPECT_EQ(text->GetString(), "table");
  EXPECT_EQ(text->DefValue(), "table");
  EXPECT_EQ(none->GetString(), "");
  EXPECT_EQ(none->DefValue(), "");
  EXPECT_TRUE(none->DefaultIsZero());
  EXPECT_EQ(number->GetInt(), 5);
  EXPECT_EQ(number->GetString(), "");  // read of the wrong kind
  ASSERT_TRUE(none->Set("x"));
  EXPECT_EQ(none->GetString(), "x");
  auto zero = MakeFlag({.kind = FlagKind::kInt, .name = "z", .def = "0"});
  // An explicit "0" counts as zero just as a missing default does; the listing leaves out such
  // defaults.
  EXPECT_TRUE(zero->DefaultIsZero());
}

// Comparing data pointers, not contents, tells a borrowed text from an owned one: a borrowed text
// points at the caller's bytes, and an owned one has its own.
TEST(TextValue, OwnedCopiesAndBorrowedViews) {
  static const char kStatic[] = "static description";
  Text borrowed = Text::Static(kStatic);
  EXPECT_EQ(borrowed.view().data(), kStatic);
  Text copy = borrowed;  // a borrowed text stays borrowed
  EXPECT_EQ(copy.view().data(), kStatic);
  std::string source = "owned description";
  Text owned = source;
  source.assign("changed");
  EXPECT_EQ(owned.view(), "owned description");
  Text owned_copy = owned;
  EXPECT_NE(owned_copy.view().data(), owned.view().data());
  Text moved = std::move(owned);
  EXPECT_EQ(moved.view(), "owned description");
  EXPECT_TRUE(owned.empty());  // NOLINT: moved-from is empty by contract
  owned_copy = moved;
  const Text& same = owned_copy;
  // Assigning a text to itself, here through an alias, must not free or clear the bytes it is
  // about to copy.
  owned_copy = same;
  EXPECT_EQ(owned_copy.view(), "owned description");
  // An owned text can become a borrowed one by assignment; the pointer then is the static array's.
  moved = Text::Static(kStatic);
  EXPECT_EQ(moved.view().data(), kStatic);

  // With static_texts the flag borrows its description, so the bytes must live as long as the
  // flag. The static array does.
  auto flag = MakeFlag({.name = "f", .usage = kStatic, .static_texts = true});
  EXPECT_EQ(flag->usage().data(), kStatic);
  std::string temporary = "temporary text";
  auto copied = MakeFlag({.name = "g", .usage = temporary});
  // Both strings have 14 characters, so the new text fits the old buffer, and a flag that had only
  // borrowed it would show the change.
  temporary.assign("overwritten!!!");
  EXPECT_EQ(copied->usage(), "temporary text");
}

TEST(FlagMake, RejectsMalformedSpecs) {
  std::string text;
  // The first four rows break the name rules (empty, leading dash, "=", blank), the next two the
  // shorthand rules (longer than one character, a dash). The last two have sound names: a text
  // variable cannot back an integer flag, and the default "x" does not parse as one.
  const FlagSpec bad[] = {
      {.name = ""},
      {.name = "-x"},
      {.name = "a=b"},
      {.name = "a b"},
      {.name = "ok", .shorthand = "ab"},
      {.name = "ok", .shorthand = "-"},
      {.kind = FlagKind::kInt, .name = "ok", .target = &text},
      {.kind = FlagKind::kInt, .name = "ok", .def = "x"},
  };
  for (const auto& spec : bad) {
    EXPECT_FALSE(Flag::Make(spec).has_value()) << spec.name << " " << spec.shorthand;
  }
}

TEST(FlagMake, SwitchesTakeTrueWithoutAValueAndDeprecationHides) {
  auto b = MakeFlag({.kind = FlagKind::kBool, .name = "b"});
  EXPECT_EQ(b->NoOptDefVal(), "true");
  auto d = MakeFlag({.name = "context", .deprecated = "Use --profile flag instead."});
  EXPECT_TRUE(d->hidden());
  EXPECT_EQ(d->Deprecated(), "Use --profile flag instead.");
  auto r = MakeFlag({.name = "name", .required = true});
  EXPECT_TRUE(r->IsRequired());
  // Cleared first, so that the annotation set below is what makes the flag required again: the
  // mark and the annotation are two ways to one state.
  r->SetRequired(false);
  EXPECT_FALSE(r->IsRequired());
  r->SetAnnotation("k", "v");
  EXPECT_EQ(r->Annotation("k"), "v");
  EXPECT_EQ(r->Annotation("other"), std::nullopt);
  r->SetAnnotation(kRequiredAnnotation, "true");
  EXPECT_TRUE(r->IsRequired());
  EXPECT_EQ(r->Annotation(kRequiredAnnotation), "true");
}

TEST(FlagUsagesTest, ListingLayout) {
  std::vector<std::unique_ptr<Flag>> owned;
  // The returned pointer stays valid while the vector grows, since only the owning pointers move
  // and not the flags.
  auto add = [&](const FlagSpec& spec) {
    owned.push_back(MakeFlag(spec));
    return owned.back().get();
  };
  add({.name = "output", .shorthand = "o", .usage = "Choose an output format", .def = "table"});
  add({.kind = FlagKind::kInt, .name = "limit", .shorthand = "l", .usage = "Maximum `count` of rows"});
  add({.kind = FlagKind::kFloat, .name = "ratio", .usage = "Sampling ratio", .def = "0.5"});
  add({.kind = FlagKind::kBool, .name = "quiet", .shorthand = "q", .usage = "Suppresses `verbose` messages."});
  add({.kind = FlagKind::kBool, .name = "force", .usage = "Do it", .def = "true"});
  add({.kind = FlagKind::kTextList, .name = "tags", .usage = "Tags", .def = "a,b"});
  add({.kind = FlagKind::kTextMap, .name = "labels", .usage = "Labels"});
  add({.name = "home", .usage = "Home directory", .no_opt_def_val = "#NoOptDefVal#"});
  add({.kind = FlagKind::kInt, .name = "level", .usage = "Level", .no_opt_def_val = "3"});
  add({.name = "secret", .usage = "never listed", .hidden = true});
  add({.name = "gone", .usage = "never listed either", .deprecated = "do not"});
  // A deprecation message hides a flag when it is built; showing it again afterwards is what
  // brings the DEPRECATED note into the listing.
  add({.name = "output-path", .usage = "Output file", .deprecated = "use --output-file instead"})->SetHidden(false);
  add({.name = "notes", .usage = "First line\nsecond line"});
  add({.name = "xray", .shorthand = "x", .usage = "Old letter", .shorthand_deprecated = "use --xray"});
  std::vector<const Flag*> view;
  for (const auto& f : owned) view.push_back(f.get());

  // Rows are sorted by name, not by order of adding. The widest left part, that of --home, is 37
  // characters, and three blanks more put every description at column 40, second lines too. A
  // backquoted word names the value (count for --limit) and loses its quotes. Text defaults are
  // quoted, others bare, and zero ones left out. A deprecated shorthand is dropped, so --xray
  // shows no -x.
  const std::string golden =
      "      --force                           Do it (default true)\n"
      "      --home string[=\"#NoOptDefVal#\"]   Home directory\n"
      "      --labels stringToString           Labels\n"
      "      --level int[=3]                   Level\n"
      "  -l, --limit count                     Maximum count of rows\n"
      "      --notes string                    First line\n                                        second line\n"
      "  -o, --output string                   Choose an output format (default \"table\")\n"
      "      --output-path string              Output file (DEPRECATED: use --output-file instead)\n"
      "  -q, --quiet                           Suppresses verbose messages.\n"
      "      --ratio float                     Sampling ratio (default 0.5)\n"
      "      --tags strings                    Tags (default [a,b])\n"
      "      --xray string                     Old letter\n";
  EXPECT_EQ(FlagUsages(view), golden);
  EXPECT_EQ(FlagUsages({}), "");
}

TEST(TextHelpers, QuoteAndFloatForms) {
  EXPECT_EQ(text::QuoteShown("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
  EXPECT_EQ(QuoteChar('q'), "'q'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
  const std::pair<double, const char*> floats[] = {
      {0, "0"}, {1, "1"}, {0.5, "0.5"}, {100, "100"}, {1e6, "1e+06"}, {1234567, "1.234567e+06"},
      {1e21, "1e+21"}, {1e-5, "1e-05"}, {0.000123, "0.000123"}, {-1.5, "-1.5"}, {1e100, "1e+100"},
  };
  for (const auto& [v, want] : floats) EXPECT_EQ(FormatFloat(v), want) << v;
  // The fields cover what decides quoting: a leading blank, a quote or a comma needs quotes, while
  // an inner blank or an empty field does not. A quote inside is doubled, and reading the record
  // back must give the same six fields.
  std::vector<std::string> fields = {"a", "b c", " lead", "q\"uote", "", "x,y"};
  std::string csv = WriteCsvRecord(fields);
  EXPECT_EQ(csv, "a,b c,\" lead\",\"q\"\"uote\",,\"x,y\"");
  auto back = ReadCsvRecord(csv);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, fields);
}

}  // namespace
}  // namespace tessel::lib::cli
