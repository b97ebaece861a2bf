// The program's one page walk over the listing shapes every walk meets: where it goes on, where
// it ends, what fails it, and the bounds on pages and on what a walk keeps.
#include "core/walk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <optional>
#include <string>
#include <vector>

#include "fakeplatform/listing_shapes.h"
#include "lib/io/stdio.h"

namespace tessel::core {
namespace {

using fake::ListingShape;

struct Walked {
  std::vector<std::string> asked;  // the token of each page ("-": none)
  std::vector<std::string> read;   // the entries used
  std::string error;
};

// A walk over `shape` that keeps every entry it reads (`keep`), or only looks.
Walked WalkShape(ListingShape shape, bool empty_ends, bool keep, WalkSettings settings, WalkBudget* budget = nullptr) {
  Walked w;
  PageWalk walk(settings);
  walk.EmptyPageEnds(empty_ends).DrawOn(budget);
  auto read = [&](const std::optional<std::string>& token, PageRead& page) -> Status {
    w.asked.push_back(token.value_or("-"));
    fake::ShapedPage got = fake::PageOf(shape, token);
    for (const auto& id : got.ids) walk.Entry(id);
    page.next = got.next;
    if (walk.PageSeen()) return {};
    for (const auto& id : got.ids) w.read.push_back(id);
    if (keep) {
      page.kept_entries = static_cast<int64_t>(got.ids.size());
      page.kept_bytes = static_cast<int64_t>(got.ids.size()) * 100;
    }
    return {};
  };
  auto step = walk.Run(read);
  if (!step) w.error = step.error().message();
  return w;
}

TEST(PageWalk, ListingShapes) {
  const std::vector<std::string> two = {"-", "t2"};
  const std::vector<std::string> three = {"-", "t2", "t3"};
  const std::vector<std::string> six = {"a1", "a2", "a3", "b1", "b2", "b3"};
  const std::vector<std::string> first = {"a1", "a2", "a3"};
  const std::string repeated = R"(the service repeated the page token "t2")";
  struct Case {
    const char* name;
    ListingShape shape;
    bool empty_ends;
    bool keep;
    WalkSettings settings;
    std::vector<std::string> asked;  // empty: not checked
    size_t read;
    std::string error;
  };
  const Case cases[] = {
      {"pages", ListingShape::kPages, false, true, {}, two, 6, ""},
      {"an empty page that names a token goes on", ListingShape::kEmptyWithToken, false, true, {}, three, 6, ""},
      {"a listing whose rule ends on an empty page", ListingShape::kEmptyWithToken, true, true, {}, two, 3, ""},
      {"a repeated token fails", ListingShape::kRepeats, false, true, {}, two, 6, repeated},
      {"a repeated token fails where empty pages end", ListingShape::kRepeats, true, false, {}, two, 6, repeated},
      {"never ending, printed: the page bound", ListingShape::kEndless, false, false, {.max_pages = 50}, {}, 150,
       "the listing did not end within 50 pages (the bound on pages walked)"},
      {"never ending, kept: the entry bound", ListingShape::kEndless, false, true, {.max_entries = 20}, {}, 21,
       "the listing holds more than 20 entries (the bound on entries kept)"},
      {"never ending, kept: the byte bound", ListingShape::kEndless, false, true, {.max_bytes = 1000}, {}, 12,
       "the listing holds more than 1000 bytes (the bound on bytes kept)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walked w = WalkShape(c.shape, c.empty_ends, c.keep, c.settings);
    if (!c.asked.empty()) { EXPECT_EQ(w.asked, c.asked); }
    EXPECT_EQ(w.read.size(), c.read);
    if (c.read == 6) { EXPECT_EQ(w.read, six); }
    if (c.read == 3) { EXPECT_EQ(w.read, first); }
    EXPECT_EQ(w.error, c.error);
  }
}

// Walks that draw on one budget keep no more together than it allows: the walk that passes it
// fails there, in the texts of a walk's own bounds; a walk that keeps nothing is not stopped.
// Pages of 3 entries, 100 bytes each.
TEST(PageWalk, WalksShareABudget) {
  const std::string entries = "the listing holds more than 20 entries (the bound on entries kept)";
  struct Walk {
    ListingShape shape;
    bool keep;
    size_t read;
    std::string error;
  };
  struct Case {
    const char* name;
    WalkSettings budget;
    std::vector<Walk> walks;  // one after another, each with a page bound of 4
    int64_t kept_entries;
  };
  const Case cases[] = {
      {"the second walk passes the entries left",
       {.max_entries = 20},
       {{ListingShape::kEndless, true, 12, "the listing did not end within 4 pages (the bound on pages walked)"},
        {ListingShape::kEndless, true, 9, entries}},
       21},
      {"one walk alone passes the bytes", {.max_bytes = 1000}, {{ListingShape::kEndless, true, 12, "the listing holds more than 1000 bytes (the bound on bytes kept)"}}, 12},
      {"a walk that keeps nothing after the budget is spent",
       {.max_entries = 5},
       {{ListingShape::kPages, true, 6, "the listing holds more than 5 entries (the bound on entries kept)"},
        {ListingShape::kPages, false, 6, ""}},
       6},
      {"walks within it", {.max_entries = 12}, {{ListingShape::kPages, true, 6, ""}, {ListingShape::kPages, true, 6, ""}}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkBudget budget(c.budget);
    for (const Walk& walk : c.walks) {
      Walked w = WalkShape(walk.shape, false, walk.keep, {.max_pages = 4}, &budget);
      EXPECT_EQ(w.read.size(), walk.read);
      EXPECT_EQ(w.error, walk.error);
    }
    EXPECT_EQ(budget.kept_entries(), c.kept_entries);
  }
}

// The same entries under fresh tokens (a service that ignores the token) end the walk before
// the page brings them again; a page that failed is asked for again with the same token.
TEST(PageWalk, SeenPagesAndFailedReads) {
  PageWalk walk;
  int n = 0;
  auto same = [&](const std::optional<std::string>&, PageRead& page) -> Status {
    walk.Entry("a");
    page.next = "t" + std::to_string(++n);
    return {};
  };
  auto step = walk.Run(same);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(*step, WalkStep::kSeenPage);
  EXPECT_EQ(n, 2);

  PageWalk again;
  std::vector<std::string> asked;
  bool fail = true;
  auto flaky = [&](const std::optional<std::string>& token, PageRead& page) -> Status {
    asked.push_back(token.value_or("-"));
    if (token && fail) {
      fail = false;
      return std::unexpected(Error("broken"));
    }
    again.Entries(1);
    if (!token) page.next = "t2";
    return {};
  };
  EXPECT_EQ(again.Step(flaky).value_or(WalkStep::kStopped), WalkStep::kNext);
  EXPECT_FALSE(again.Step(flaky));
  EXPECT_EQ(again.Step(flaky).value_or(WalkStep::kStopped), WalkStep::kLastPage);
  EXPECT_EQ(asked, (std::vector<std::string>{"-", "t2", "t2"}));

  PageWalk stopped;
  int pages = 0;
  auto stop = [&](const std::optional<std::string>&, PageRead& page) -> Status {
    page.next = "t" + std::to_string(++pages);
    page.stop = pages == 2;
    return {};
  };
  EXPECT_EQ(stopped.Run(stop).value_or(WalkStep::kNext), WalkStep::kStopped);
  EXPECT_EQ(pages, 2);
}

// A walk whose printer's output is gone asks for no page more: a write to standard output that
// failed, through Print (in one large text, or a line handed on at once) or through the stream,
// ends an endless walk at the next page, in the one text of lost output. Standard output is a
// closed pipe in a process of its own, so that the loss stays there.
TEST(PageWalk, StopsOnceStandardOutputIsLost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum class Printer { kLargePrint, kLinePrint, kStream };
  struct Case {
    const char* name;
    int lost_on;  // the page whose print fails; 0: before the walk
    Printer printer;
  } cases[] = {
      {"lost before the walk", 0, Printer::kLinePrint},
      {"a large print", 3, Printer::kLargePrint},
      {"a line handed on at once", 2, Printer::kLinePrint},
      {"the stream", 4, Printer::kStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // A reader that left: a pipe whose other end is closed.
          int ends[2];
          if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], 1) < 0) std::_Exit(100);
          std::signal(SIGPIPE, SIG_IGN);
          auto print = [&] {
            switch (c.printer) {
              case Printer::kLargePrint: (void)lib::io::Print(std::string(256 * 1024, 'x')); break;
              case Printer::kLinePrint: {
                lib::io::LineFlushed lines;
                (void)lib::io::Print("a line\n");
                break;
              }
              case Printer::kStream: lib::io::Cout() << "a line" << std::endl; break;
            }
          };
          if (c.lost_on == 0) print();
          PageWalk walk;
          int asked = 0;
          auto step = walk.Run([&](const std::optional<std::string>&, PageRead& page) -> Status {
            ++asked;
            walk.Entry("e" + std::to_string(asked));
            if (asked == c.lost_on) print();
            page.next = "t" + std::to_string(asked);  // a listing without end
            return {};
          });
          std::fprintf(stderr, "%s\n", step ? "the walk ended" : step.error().message().c_str());
          std::_Exit(asked);
        },
        ::testing::ExitedWithCode(c.lost_on), "write /dev/stdout: broken pipe");
  }
}

}  // namespace
}  // namespace tessel::core
