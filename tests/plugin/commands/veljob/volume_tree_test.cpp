// The volume listing read as it is printed: the lines of each shape of answer, the answers
// that do not read as a listing (nothing printed), and the depth bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/commands/veljob/workspace/volume-tree.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Feeds hand-built JSON answers to PrintDirectoryTree and compares both its TreeRead result and
// the text handed to its writer callback. Listing wraps a contents list in the response envelope,
// and Chain builds nested entries on top of it for the depth cases. The callback's bool steers the
// walk: true lets it go on, false ends it with kWriteFailed. The tests share no state but the
// constant rule line of 35 dashes.
const std::string kRule(35, '-');

// The contents go in as raw text, unescaped and unchecked, so a case can put an object where a
// list belongs and still have a well-formed envelope around it.
std::string Listing(const std::string& contents) {
  return R"({"responseObject":{"directoryInfo":{"path":"/","type":"directory"},"directoryContents":)" + contents + "}}";
}

TEST(VolumeTree, AnswersAndTheirLines) {
  struct Case {
    const char* name;
    std::string answer;
    // Needed beside the text because an empty output has two meanings: {"responseObject":{}}
    // prints nothing yet is kPrinted, while [1] prints nothing as kNoListing.
    TreeRead read;
    std::string out;
  };
  // In the first case d has type directory and stands between two rules, while the nested d/s,
  // typed Directory, gets a plain line. A null entry or path still costs a line, so
  // [null,{"path":"q"}] gives an empty line and then q. Lengths are checked though not printed:
  // 1e3 passes as whole, but 1.5 and 9223372036854775808, one past the int64 maximum, do not. A
  // repeated path takes the last value, whereas directoryContents repeated in the response object
  // refuses the answer.
  const Case cases[] = {
      {"directories before what they hold",
       Listing(R"([{"path":"d","type":"directory","directoryContents":[{"path":"d/a","type":"file"},)"
               R"({"path":"d/s","type":"Directory","directoryContents":[{"path":"d/s/b"}]}]},{"path":"t","type":"file"}])"),
       TreeRead::kPrinted, kRule + "\nd\n" + kRule + "\nd/a\nd/s\nd/s/b\nt\n"},
      {"members in any order before the contents, unknown ones passed over",
       Listing(R"([{"x":{"path":"no"},"type":"directory","y":[[1,{"a":null}]],"content_length":1e3,"path":"p",)"
               R"("directoryContents":[]}])"),
       TreeRead::kPrinted, kRule + "\np\n" + kRule + "\n"},
      {"a null element is an entry without members", Listing(R"([null,{"path":"q"}])"), TreeRead::kPrinted, "\nq\n"},
      {"nulls stand for absent members",
       Listing(R"([{"path":null,"directoryContents":null,"content_length":null}])"), TreeRead::kPrinted, "\n"},
      {"no contents", R"({"responseObject":{}})", TreeRead::kPrinted, ""},
      {"no response object", R"({"other":[1,2]})", TreeRead::kPrinted, ""},
      {"a null answer lists nothing", "null", TreeRead::kPrinted, ""},
      {"a member written twice: the last", Listing(R"([{"path":"a","path":"b"}])"), TreeRead::kPrinted, "b\n"},
      {"keys in another letter case are no members", Listing(R"([{"Path":"a","path":"b"}])"), TreeRead::kPrinted, "b\n"},
      {"the contents written twice", R"({"responseObject":{"directoryContents":[{"path":"a"}],"directoryContents":[]}})",
       TreeRead::kNoListing, ""},
      {"not JSON", "<html>", TreeRead::kNoListing, ""},
      {"not an object", "[1]", TreeRead::kNoListing, ""},
      {"a path that is no text", Listing(R"([{"path":"a"},{"path":5}])"), TreeRead::kNoListing, ""},
      {"a length that is no whole number", Listing(R"([{"path":"a","content_length":1.5}])"), TreeRead::kNoListing, ""},
      {"a length past int64", Listing(R"([{"content_length":9223372036854775808}])"), TreeRead::kNoListing, ""},
      {"contents that are no list", Listing(R"({"path":"a"})"), TreeRead::kNoListing, ""},
      {"an element that is no entry", Listing(R"([{"path":"a"},"b"])"), TreeRead::kNoListing, ""},
      {"a directory info that is no record", R"({"responseObject":{"directoryInfo":[]}})", TreeRead::kNoListing, ""},
      {"cut short after entries", Listing(R"([{"path":"a"},{"path":"b"})").substr(0, 80), TreeRead::kNoListing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(PrintDirectoryTree(c.answer, 450, [&](std::string_view s) { out += s; return true; }), c.read);
    // Compared for refused answers too: when {"path":"a"} is followed by {"path":5}, the good
    // first entry must not have reached the writer.
    EXPECT_EQ(out, c.out);
  }
}

// A chain of directories `levels` deep.
std::string Chain(int levels) {
  std::string open, close;
  for (int i = 1; i <= levels; ++i) {
    // The type is file although the entry has contents, which keeps rule lines out and leaves one
    // path line per level.
    open += R"([{"path":"l)" + std::to_string(i) + R"(","type":"file","directoryContents":)";
    close += "}]";
  }
  // The innermost contents are an empty list, which adds no level: Chain(2) holds l1 and l2 and
  // closes with }]}].
  return Listing(open + "[]" + close);
}

TEST(VolumeTree, DepthBound) {
  struct Case {
    int levels;
    int64_t bound;
    TreeRead read;
  };
  // The bound is inclusive: 3 levels pass at 3 and 4 do not, and a bound of 0 refuses even a
  // single entry.
  for (Case c : {Case{3, 3, TreeRead::kPrinted}, Case{4, 3, TreeRead::kTooDeep}, Case{1, 0, TreeRead::kTooDeep},
                 Case{450, 450, TreeRead::kPrinted}, Case{451, 450, TreeRead::kTooDeep}}) {
    SCOPED_TRACE(::testing::Message() << c.levels << " levels, bound " << c.bound);
    std::string out;
    EXPECT_EQ(PrintDirectoryTree(Chain(c.levels), c.bound, [&](std::string_view s) { out += s; return true; }), c.read);
    if (c.read == TreeRead::kTooDeep) {
      EXPECT_EQ(out, "");
      continue;
    }
    std::string want;
    for (int i = 1; i <= c.levels; ++i) want += "l" + std::to_string(i) + "\n";
    EXPECT_EQ(out, want);
  }
}

// The lines go out in blocks while the answer is read, not as one text at the end.
TEST(VolumeTree, LinesGoOutInBlocks) {
  std::string list = "[";
  for (int i = 0; i < 20000; ++i) list += std::string(i ? "," : "") + R"({"path":"file-)" + std::to_string(i) + R"("})";
  std::string out;
  size_t writes = 0, largest = 0;
  ASSERT_EQ(PrintDirectoryTree(Listing(list + "]"), 450, [&](std::string_view s) {
    out += s;
    ++writes;
    largest = std::max(largest, s.size());
    return true;
  }), TreeRead::kPrinted);
  EXPECT_EQ(out.substr(0, 14), "file-0\nfile-1\n");
  // The paths and newlines come to 208890 bytes, so blocks under 80 KiB (81920 bytes) need at
  // least three writes.
  EXPECT_GT(writes, 2u);
  EXPECT_LT(largest, 80u * 1024);
}

// A write that fails (standard output closed) ends the walk at that block.
TEST(VolumeTree, AFailedWriteEndsTheWalk) {
  std::string list = "[";
  // The list must fill more than one block; with a short one, a single write would prove nothing
  // about stopping.
  for (int i = 0; i < 20000; ++i) list += std::string(i ? "," : "") + R"({"path":"file-)" + std::to_string(i) + R"("})";
  size_t writes = 0;
  EXPECT_EQ(PrintDirectoryTree(Listing(list + "]"), 450, [&](std::string_view) {
    ++writes;
    return false;
  }), TreeRead::kWriteFailed);
  // One call means that the refused block is not retried and no later or final block is offered.
  EXPECT_EQ(writes, 1u);
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
