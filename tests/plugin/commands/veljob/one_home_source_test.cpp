// What has one home is written nowhere else: the operating system's error text (lib/base's
// OsErrorText), the wall clock of the job tool (its clock, so tests can set the time) and the
// trim of a text (lib/text's Trim).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Matches strerror as a whole word before a parenthesis. In std::strerror( the colon in front is
// no word character, so it matches; in curl_easy_strerror( the underscore is one, so it doesn't.
// The static regex is compiled once, on first use.
const std::regex& BareErrorText() {
  static const std::regex re(R"((^|[^\w])strerror\s*\()");
  return re;
}

const std::regex& BareWallClock() {
  static const std::regex re(R"(system_clock::now\b)");
  return re;
}

// A trim by hand: a text cut at both ends, by a loop at each end or by the first and last
// character outside a set.
bool TrimsByHand(const std::vector<std::string>& lines, size_t i) {
  // Each loop must stand on one line, condition and cut together, and the back loop on the line
  // right after the front one; a loop at one end alone is no trim.
  static const std::regex front(R"(while\s*\(.*\.front\(\).*remove_prefix\(1\))");
  static const std::regex back(R"(while\s*\(.*\.back\(\).*(remove_suffix\(1\)|pop_back\(\)))");
  static const std::regex last(R"(find_last_not_of\()");
  // the plain searches first: a regex per line of the whole tree costs seconds
  if (lines[i].find("remove_prefix(1)") != std::string::npos && std::regex_search(lines[i], front) &&
      i + 1 < lines.size() && std::regex_search(lines[i + 1], back))
    return true;
  if (lines[i].find("find_last_not_of(") == std::string::npos || !std::regex_search(lines[i], last)) return false;
  for (size_t j = i >= 3 ? i - 3 : 0; j <= i; ++j)
    if (lines[j].find("find_first_not_of(") != std::string::npos) return true;
  return false;
}

// Cuts a line at its first "//", so comments can mention the refused calls. The cut is made inside
// string literals too, and block comments stay. Lines that become empty are kept, so index i
// remains line i + 1 of the file.
std::vector<std::string> CodeLines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find("//")));
  return lines;
}

bool IsSource(const fs::directory_entry& e) {
  const auto ext = e.path().extension();
  return e.is_regular_file() && (ext == ".cpp" || ext == ".h");
}

// Gives an empty path when the variable is unset; the caller must check that before walking the
// tree.
fs::path SourceRoot() {
  const char* root = std::getenv("TESSEL_SOURCE_DIR");
  return root != nullptr ? fs::path(root) : fs::path();
}

// Tries the matchers on known lines, because the tree test below would also pass if a pattern had
// stopped matching anything.
TEST(OneHomeSourceTest, TheMatchersFindWhatTheyRefuse) {
  struct Case {
    std::vector<std::string> lines;
    bool error_text, wall_clock, trim;
  };
  const Case cases[] = {
      {{"Fail(fmt::format(\"open {}: {}\", p, std::strerror(errno)));"}, true, false, false},
      {{"const char* t = strerror(e);"}, true, false, false},
      {{"curl_easy_strerror(rc)", "zip_error_strerror(e)", "OsErrorText(errno)"}, false, false, false},
      {{"auto t = std::chrono::system_clock::now();"}, false, true, false},
      {{"clock.wall_now()"}, false, false, false},
      {{"while (!s.empty() && s.front() == ' ') s.remove_prefix(1);",
        "while (!s.empty() && s.back() == ' ') s.remove_suffix(1);"},
       false, false, true},
      {{"const size_t b = s.find_first_not_of(kSpace);", "if (b == npos) return {};",
        "return s.substr(b, s.find_last_not_of(kSpace) - b + 1);"},
       false, false, true},
      {{"while (!f.empty() && f.back() == '0') f.pop_back();"}, false, false, false},
      {{"name.erase(name.find_last_not_of(' ') + 1);"}, false, false, false},
      {{"line = lib::text::Trim(line);"}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    bool error_text = false, wall_clock = false, trim = false;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // A case may span several lines, as a trim does, so its result is true once one of its lines
      // matches.
      error_text = error_text || std::regex_search(c.lines[i], BareErrorText());
      wall_clock = wall_clock || std::regex_search(c.lines[i], BareWallClock());
      trim = trim || TrimsByHand(c.lines, i);
    }
    EXPECT_EQ(error_text, c.error_text);
    EXPECT_EQ(wall_clock, c.wall_clock);
    EXPECT_EQ(trim, c.trim);
  }
}

TEST(OneHomeSourceTest, NoSourceWritesAgainWhatHasOneHome) {
  const fs::path root = SourceRoot();
  ASSERT_FALSE(root.empty()) << "TESSEL_SOURCE_DIR is not set";
  const fs::path src = root / "src";
  const fs::path tool = src / "plugin/commands/veljob";
  // The clock rule applies by this directory's path; if the tool moved, the rule would quietly
  // cover no file, and this stops the test instead.
  ASSERT_TRUE(fs::is_directory(tool));
  std::vector<std::string> found;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!IsSource(e)) continue;
    const fs::path& p = e.path();
    const std::string rel = p.lexically_relative(root).string();
    // The prefixes end in a slash, so a sibling directory whose name merely begins the same is not
    // exempt.
    const bool base = rel.starts_with("src/lib/base/");
    const bool text = rel.starts_with("src/lib/text/");
    // the job tool's clock is where its wall time is read
    const bool in_tool = rel.starts_with("src/plugin/commands/veljob/");
    const bool clock = p.stem() == "clock";
    ++files;
    const std::vector<std::string> lines = CodeLines(p);
    for (size_t i = 0; i < lines.size(); ++i) {
      const auto at = [&] { return rel + ":" + std::to_string(i + 1); };
      const std::string& line = lines[i];
      // The plain find keeps the regex off nearly every line. The three rules differ in reach:
      // error text is refused outside lib/base, the clock call inside the job tool except in files
      // named clock, and hand trims outside lib/text.
      if (!base && line.find("strerror") != std::string::npos && std::regex_search(line, BareErrorText()))
        found.push_back(at() + " strerror (lib/base's OsErrorText)");
      if (in_tool && !clock && line.find("system_clock") != std::string::npos && std::regex_search(line, BareWallClock()))
        found.push_back(at() + " system_clock::now (the job tool's clock)");
      if (!text && TrimsByHand(lines, i)) found.push_back(at() + " a trim by hand (lib/text's Trim)");
    }
  }
  // An empty walk would find nothing and pass, so at least one source file must have been read.
  EXPECT_GT(files, 0u);
  // Comparing with an empty list, not testing for emptiness, makes a failure print every place
  // found.
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
