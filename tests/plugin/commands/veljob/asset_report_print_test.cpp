// The dependency reports' writers as a reader sees them: the text lines byte for byte, the HTML
// parsed back (hostile names stay text), the trees with siblings, cycles and unknown types, and
// the report files.
#include <pthread.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fakeplatform/test_env.h"
#include "lib/text/controls.h"
#include "plugin/commands/veljob/transfer/asset-report.h"
#include "plugin/commands/veljob/frame/printing.h"

namespace tessel::plugin::commands::veljob {
namespace {

// Builds one related asset. VelHref is the link the text report prints; NHref is always filled
// from the ID but does not show there, so an empty VelHref leaves a blank.
AssetResource Rel(std::string id, std::string type, std::string name, std::string href = "") {
  AssetResource r;
  r.AssetID = std::move(id);
  r.AssetType = std::move(type);
  r.VelName = std::move(name);
  r.VelHref = std::move(href);
  r.NHref = "http://127.0.0.1/v2/assets/" + r.AssetID;
  return r;
}

// Builds a report item that is always a flow. Its Href does not appear in the text lines.
ItemDef Item(std::string name, std::string id) {
  ItemDef item;
  item.object.Name = std::move(name);
  item.object.ID = std::move(id);
  item.object.AssetType = "data_intg_flow";
  item.ItemName = "Flow";
  item.Href = "http://127.0.0.1/data-intg/flows/" + item.object.ID + "?project_id=p1";
  return item;
}

// The writers append to the string they are given, so the calls must follow the order of the
// report. An empty list writes nothing, not even its "Used By:" heading, and an empty link leaves
// two spaces before the line's end.
TEST(AssetReportText, WritesTheFixedLines) {
  std::string out;
  kTextReport.header(out, {"proj", "p1", "2026-12-18 02:03:04"});
  kTextReport.items(out, Item("f1", "id1"));
  kTextReport.item_uses(out, {Rel("j1", "job", "job1", "http://h/jobs/j1"), Rel("c1", "connection", "c")});
  kTextReport.item_usedby(out, {});
  EXPECT_EQ(out,
            "Report Generated for Project proj, ID:p1, Date: 2026-12-18 02:03:04 \n"
            "\nFlow: f1(id1) data_intg_flow \n"
            "Uses:\n"
            "-job1(j1)  job - http://h/jobs/j1 \n"
            "-c(c1)  connection -  \n");
  // Cleared because the writers only append.
  out.clear();
  kTextReport.item_usedby(out, {Rel("j1", "job", "<b>")});
  EXPECT_EQ(out, "Used By:\n-<b>(j1)  job -  \n");  // the text set is not escaped
}

// One whole HTML document with every value set to `v`.
std::string HTMLDocument(const std::string& v) {
  std::string out;
  // The parts make a well-formed document only together and in this order, with the footer last.
  kHTMLReport.header(out, {v, v, v});
  ItemDef item = Item(v, v);
  item.Href = v;
  kHTMLReport.items(out, item);
  AssetResource r = Rel(v, v, v, v);
  // Rel puts an address in front of the ID, so the bare value is set here to test the link as a
  // name would fill it.
  r.NHref = v;
  kHTMLReport.item_uses(out, {r, r});
  kHTMLReport.item_usedby(out, {r});
  kHTMLReport.footer(out);
  return out;
}

// Element names and attribute names in document order, and every text and attribute value.
void Walk(const pugi::xml_node& node, std::string& shape, std::vector<std::string>& values) {
  for (auto child : node.children()) {
    if (child.type() == pugi::node_element) {
      shape += "<" + std::string(child.name());
      for (auto a : child.attributes()) {
        shape += " " + std::string(a.name());
        // pugixml has already decoded the entities, so the values collected are what a reader
        // would see and not the escaped source.
        values.emplace_back(a.value());
      }
      shape += ">";
      Walk(child, shape, values);
      // The closing mark keeps the nesting in the shape: a child gives "<a><b></></>", a sibling
      // "<a></><b></>".
      shape += "</>";
    } else if (child.type() == pugi::node_pcdata) {
      values.emplace_back(child.value());
    }
  }
}

// One name for each way out of plain text: an element, a double quote that would end an attribute
// and start another, a bare ampersand, and a single quote.
const std::vector<std::string> kHostileNames = {
    "<script>document.title='x'</script>", "\" onmouseover=\"x", "a&b", "O'Brien"};

TEST(AssetReportHTML, HostileNamesStayText) {
  // The document made from a harmless name is the measure: a name that managed to open an element
  // or add an attribute would change the shape.
  std::string plain_shape;
  {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(HTMLDocument("plain").c_str()));
    std::vector<std::string> values;
    Walk(doc, plain_shape, values);
  }
  for (const auto& name : kHostileNames) {
    SCOPED_TRACE(name);
    std::string html = HTMLDocument(name);
    pugi::xml_document doc;
    // Parsed as XML, which is stricter than HTML: every tag must be closed and every ampersand
    // escaped.
    auto parsed = doc.load_string(html.c_str());
    ASSERT_TRUE(parsed) << parsed.description() << "\n" << html;
    std::string shape;
    std::vector<std::string> values;
    Walk(doc, shape, values);
    EXPECT_EQ(shape, plain_shape);
    int whole = 0;
    for (const auto& v : values) whole += v == name || v.find(name) != std::string::npos;
    EXPECT_GE(whole, 10) << html;  // every value came back as written
  }
}

// Names holding control characters (and a byte that is no UTF-8): the document holds only
// characters XML takes and HTML reads without a parse error, each value the name as the
// terminal shows it.
TEST(AssetReportHTML, ControlsInNamesAreWrittenAsVisibleText) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"\x1b]0;PWNED\x07", "\\x1b]0;PWNED\\x07"},
      {"a\x1b[2Jb\tc", "a\\x1b[2Jb\\tc"},
      {"\xc2\x9b" "1m\xc2\x85", "\\u009b1m\\u0085"},
      {"bad\xff" "x\x7f", "bad\\xffx\\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string html = HTMLDocument(c.name);
    // Steps through the document by character, not by byte, using the length DecodeAt reports. A
    // line feed would fail the check as well, so the whole document must be written without line
    // breaks.
    for (size_t i = 0; i < html.size();) {
      size_t len = 0;
      const int32_t cp = lib::text::DecodeAt(html, i, &len);
      ASSERT_TRUE(cp >= 0x20 && !(cp >= 0x7f && cp < 0xa0)) << "character " << cp << " at " << i << " of " << html;
      i += len;
    }
    pugi::xml_document doc;
    auto parsed = doc.load_string(html.c_str());
    ASSERT_TRUE(parsed) << parsed.description() << "\n" << html;
    std::string shape;
    std::vector<std::string> values;
    Walk(doc, shape, values);
    int whole = 0;
    // Looks for the visible form, since the raw name must no longer occur.
    for (const auto& v : values) whole += v.find(c.shown) != std::string::npos;
    EXPECT_GE(whole, 10) << html;
  }
}

// The browser's own reading of a written file, where one is installed.
TEST(AssetReportHTML, BrowserShowsTheSameText) {
  // Without a break in the loop the last browser found is the one used; with none the test is
  // skipped, not failed.
  std::string browser;
  for (const char* candidate : {"chromium", "chromium-browser"}) {
    std::string probe = std::string("command -v ") + candidate + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) browser = candidate;
  }
  if (browser.empty()) GTEST_SKIP() << "no chromium here";
  fake::TempHome home;
  for (const auto& name : kHostileNames) {
    SCOPED_TRACE(name);
    std::string path = home.path() + "/report.html";
    std::ofstream(path) << HTMLDocument(name);
    // The DOM is printed after the browser has parsed the page, so markup that came alive would
    // show up as real elements.
    std::string cmd = browser + " --headless --no-sandbox --disable-gpu --dump-dom file://" + path + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string dom;
    char buf[4096];
    // Reads until the end of the output, so the browser is not cut off by a pipe closed early.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
    ::pclose(p);
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<title>x"), std::string::npos) << dom;
    // The first four characters are enough: for the name that starts with "<script>" they are
    // "&lt;", which shows that the bracket stayed text.
    EXPECT_NE(dom.find(HtmlEscape(name).substr(0, 4)), std::string::npos) << dom;
  }
}

// flow uses job then conn; job uses sub; a and b use each other.
ProjectObj Graph() {
  // Uses and Used are separate maps keyed by asset ID, and the walks read one or the other. Both
  // "Job" and "job" occur on purpose, as only the first has a display name.
  ProjectObj p;
  p.Uses["flow"] = {Rel("job", "Job", "job1"), Rel("conn", "connection", "conn1")};
  p.Uses["job"] = {Rel("sub", "data_intg_subflow", "sub1")};
  p.Uses["a"] = {Rel("b", "data_intg_flow", "B")};
  p.Uses["b"] = {Rel("a", "data_intg_flow", "A")};
  p.Uses["odd"] = {Rel("x", "no_such_type", "X"), Rel("j", "job", "J")};
  p.Used["sub"] = {Rel("job", "Job", "job1")};
  p.Used["job"] = {Rel("flow", "data_intg_flow", "f")};
  return p;
}

TEST(AssetReportTree, Cases) {
  struct Case {
    const char* name;
    std::string id;
    bool deep, used;
    std::string prefix, want;
  };
  // Every entry is drawn with the same corner, and a bar in front of deeper lines marks a level
  // with siblings to come. In the cycle, B is printed under a and A under B, but A is not opened
  // again because it was visited already.
  const std::vector<Case> cases = {
      {"one level", "flow", false, false, "", "└── job1 (job) Job\n└── conn1 (conn) Connection\n"},
      {"deep with a later sibling", "flow", true, false, "",
       "└── job1 (job) Job\n|   └── sub1 (sub) SubFlow\n└── conn1 (conn) Connection\n"},
      {"prefix carried", "flow", true, false, "    ",
       "    └── job1 (job) Job\n    |   └── sub1 (sub) SubFlow\n    └── conn1 (conn) Connection\n"},
      {"cycle ends", "a", true, false, "", "└── B (b) Velder Flow\n    └── A (a) Velder Flow\n"},
      {"types without a display name", "odd", true, false, "", "└── X (x) \n└── J (j) \n"},
      {"used by, deep", "sub", true, true, "", "└── job1 (job) Job\n    └── f (flow) Velder Flow\n"},
      {"no entry", "none", true, false, "", ""},
  };
  ProjectObj p = Graph();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // A new set for each case: an ID left over from another walk would not be opened.
    std::set<std::string> visited;
    auto sink = [&](std::string_view line) {
      out += line;
      return true;
    };
    EXPECT_TRUE((c.used ? printDepsUsed : printDepsUses)(sink, c.id, c.prefix, visited, c.deep, p));
    EXPECT_EQ(out, c.want);
  }
}

// A chain as long as the project walked on a thread of 256 KiB of stack: a walk that took a
// call (or a copied prefix) per level would overflow it. Each line reaches the sink alone.
TEST(AssetReportTree, LongChainOnASmallStack) {
  constexpr int kDepth = 6000;
  ProjectObj p;
  for (int i = 0; i < kDepth; ++i)
    p.Uses["n" + std::to_string(i)] = {Rel("n" + std::to_string(i + 1), "data_intg_flow", "f" + std::to_string(i + 1))};
  // Only counters and the longest line are kept. The indents alone come to 4 * (0 + 1 + ... +
  // 5999), about 72 million bytes, which would be a lot to collect.
  struct Walk {
    const ProjectObj* p;
    size_t lines = 0, bytes = 0, broken = 0;
    std::string last;
  } walk{&p};
  // Captures nothing, so it converts to the plain function pointer pthread_create takes; its state
  // comes in through the argument.
  auto run = [](void* arg) -> void* {
    auto* w = static_cast<Walk*>(arg);
    std::set<std::string> visited;
    (void)printDepsUses(
        [&](std::string_view line) {
          ++w->lines;
          w->bytes += line.size();
          // A piece is sound if its first newline is also its last character, meaning exactly one
          // whole line.
          if (line.empty() || line.back() != '\n' || line.find('\n') + 1 != line.size()) ++w->broken;
          if (line.size() > w->last.size()) w->last.assign(line);
          return true;
        },
        "n0", "", visited, true, *w->p);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Shared among 6000 levels this is about 43 bytes each, less than a call per level would need.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, run, &walk), 0);
  // The walk's record lives on this test's stack, so the join must come before it is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // The root n0 gets no line of its own, and n6000 has no entry in Uses, so the 6000 links give
  // 6000 lines.
  EXPECT_EQ(walk.lines, static_cast<size_t>(kDepth));
  EXPECT_EQ(walk.broken, 0u);
  EXPECT_EQ(walk.last, std::string(4 * (kDepth - 1), ' ') + "└── f6000 (n6000) Velder Flow\n");
}

// A full binary tree of depth 3 below the root: the bars of the open levels and the blanks of
// the closed ones, in order.
// A write that fails ends the walk at once: a reader that left (a closed pipe) costs no more
// of the tree.
TEST(AssetReportTree, FailedWriteEndsTheWalk) {
  ProjectObj p;
  for (int i = 0; i < 100000; ++i) p.Uses["n" + std::to_string(i)] = {Rel("n" + std::to_string(i + 1), "Job", "j")};
  for (const int fail_at : {1, 3}) {
    int lines = 0;
    std::set<std::string> visited;
    // With fail_at 3 the sink accepts two lines and refuses the third; the walk must return false
    // and not call it again.
    EXPECT_FALSE(printDepsUses([&](std::string_view) { return ++lines < fail_at; }, "n0", "", visited, true, p));
    EXPECT_EQ(lines, fail_at);
    // Bounds the work as well as the output: the walk may not visit the 100000 nodes ahead of
    // writing them.
    EXPECT_LE(visited.size(), static_cast<size_t>(fail_at + 1));
  }
}

// Node i uses 2i and 2i+1, for i from 1 to 7, which gives fourteen lines below t1. Under j5 the
// prefix is "|   " and then blanks: j2 still has j3 to come after it, while j5 is the last of its
// own level.
TEST(AssetReportTree, BinaryTreePrefixes) {
  ProjectObj p;
  for (int i = 1; i < 8; ++i)
    p.Uses["t" + std::to_string(i)] = {Rel("t" + std::to_string(2 * i), "Job", "j" + std::to_string(2 * i)),
                                       Rel("t" + std::to_string(2 * i + 1), "Job", "j" + std::to_string(2 * i + 1))};
  std::string out;
  std::set<std::string> visited;
  auto sink = [&](std::string_view line) {
    out += line;
    return true;
  };
  EXPECT_TRUE(printDepsUses(sink, "t1", "", visited, true, p));
  EXPECT_EQ(out,
            "└── j2 (t2) Job\n"
            "|   └── j4 (t4) Job\n"
            "|   |   └── j8 (t8) Job\n"
            "|   |   └── j9 (t9) Job\n"
            "|   └── j5 (t5) Job\n"
            "|       └── j10 (t10) Job\n"
            "|       └── j11 (t11) Job\n"
            "└── j3 (t3) Job\n"
            "    └── j6 (t6) Job\n"
            "    |   └── j12 (t12) Job\n"
            "    |   └── j13 (t13) Job\n"
            "    └── j7 (t7) Job\n"
            "        └── j14 (t14) Job\n"
            "        └── j15 (t15) Job\n");
}

TEST(AssetReportTree, SortOrders) {
  auto at = [](std::string name, std::string updated) {
    OrielObject o;
    o.Name = std::move(name);
    o.UpdatedAt = std::move(updated);
    return o;
  };
  const std::vector<OrielObject> given = {at("b", "2026-01-02T00:00:00Z"), at("B", "not a time"),
                                          at("a", "2026-03-01T00:00:00Z"), at("c", "")};
  struct Case {
    bool by_name, by_time;
    std::string want;
  };
  // By name the order is by bytes, so "B" comes before "a". By time the newest comes first, a from
  // March and then b from January, and the records whose time cannot be read follow in their given
  // order, B and then c. With neither flag nothing moves.
  const std::vector<Case> cases = {{false, false, "bBac"}, {true, false, "Babc"}, {false, true, "abBc"}};
  for (const auto& c : cases) {
    // Sorted in place, so each case works on a copy.
    std::vector<OrielObject> records = given;
    SortRecords(records, c.by_name, c.by_time);
    std::string order;
    for (const auto& o : records) order += o.Name;
    EXPECT_EQ(order, c.want) << c.by_name << c.by_time;
  }
}

TEST(AssetReportFiles, CreatedPrivateAndEmptied) {
  fake::TempHome home;
  std::string path = home.path() + "/deps.txt";
  // The old content is longer than the new, so anything left of it would show after "new".
  std::ofstream(path) << std::string(100, 'x');
  ::chmod(path.c_str(), 0644);
  auto f = utils::OpenFileWriter(path, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE((*f)->Write("new"));
  // The file is read back only after the commit has succeeded.
  ASSERT_TRUE((*f)->Commit());
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  EXPECT_EQ(s.str(), "new");

  std::string fresh = home.path() + "/fresh.txt";
  auto g = utils::OpenFileWriter(fresh, 0600);
  ASSERT_TRUE(g.has_value());
  // A commit without any write must still leave a file, empty and open to its owner alone.
  ASSERT_TRUE((*g)->Commit());
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Missing directories are not created; opening fails instead.
  EXPECT_FALSE(utils::OpenFileWriter(home.path() + "/missing/dir/x", 0600).has_value());
}

// The kind goes in front of the last part of the path and leaves the directories alone, so
// "reports/deps.html" becomes "reports/Flowdeps.html" and each kind gets a file of its own in the
// same place.
TEST(AssetReportFiles, KindFileNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"deps.html", "Flowdeps.html"},
      {"reports/deps.html", "reports/Flowdeps.html"},
      {"/tmp/r/deps.html", "/tmp/r/Flowdeps.html"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(KindFileName("Flow", given), want) << given;
}

}  // namespace
}  // namespace tessel::plugin::commands::veljob
