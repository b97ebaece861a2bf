// The program's catalogue: texts and placeholders, unknown ids, the locale choice, the
// compiled table, and the build-time check of catalogue files.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "i18n/i18n.h"

namespace tessel::i18n {
namespace {

// The expected texts pin substitution by name: for 'unregistered-command' COMMAND gives frob and
// NAMESPACE gives "tessel project", and the quotes and full stops around them come from the
// catalogue text itself.
TEST(Catalogue, TextsAndPlaceholders) {
  EXPECT_EQ(T("show-help"), "Show help");
  EXPECT_EQ(T("unregistered-command", {{"COMMAND", "frob"}, {"NAMESPACE", "tessel project"}}),
            "'frob' is not a registered command. See 'tessel project help'.");
  EXPECT_EQ(T("suggestions", {{"SUGGESTIONS", "list, get"}}), "Similar commands:\n\tlist, get");
  EXPECT_EQ(T("missing-required-flags-error", {{"FLAGS", "\"a\", \"b\""}}), "required flag(s) \"a\", \"b\" not set");
  EXPECT_EQ(T("parsing-error", {{"FLAG_NAME", "limit"}, {"TYPE", "int64"}}), "Error parsing flag 'limit' as 'int64'");
  // Numbers print in their plain form.
  EXPECT_EQ(T("final-usage-line-help-menu", {{"COMMAND_PATH", 7}}),
            "Use \"7 service-command --help\" for more information about a command.");
  // StaticText takes an id alone, for texts without placeholders.
  EXPECT_EQ(StaticText("plugin-short-description"), "Velorin Oriel Command Line Interface");
  // Bytes outside ASCII, quotes and control characters survive the compiled table.
  EXPECT_EQ(T("veljob-long-description"),
            "Provides command line interface to manage your Velder\u00ae resources in Velorin Oriel.");
  // A quote and a question mark inside a value come out as given: substitution neither escapes nor
  // drops them.
  EXPECT_EQ(T("final-usage-line-help-menu", {{"COMMAND_PATH", "a?\"b"}}),
            "Use \"a?\"b service-command --help\" for more information about a command.");
}

// An unknown id yields a fixed marker text instead of a failure, so a caller can print whatever
// comes back. Placeholders given with such an id change nothing.
TEST(Catalogue, UnknownIdIsNotAnError) {
  EXPECT_EQ(T("no-such-message-id"), "!!i18N_MESSAGE_NOT_FOUND!!");
  EXPECT_EQ(T("no-such-message-id", {{"X", "y"}}), "!!i18N_MESSAGE_NOT_FOUND!!");
  EXPECT_EQ(StaticText("no-such-message-id"), "!!i18N_MESSAGE_NOT_FOUND!!");
}

TEST(Catalogue, CompiledTableIsSortedAndKebabCase) {
  // A fatal check, because the lines below index element 0.
  ASSERT_EQ(kEmbeddedCatalogueCount, 1u);
  EXPECT_EQ(kEmbeddedCatalogues[0].name, "resources/all.en_US.json");
  auto entries = kEmbeddedCatalogues[0].entries;
  // An empty table would let the loop pass without checking a thing.
  ASSERT_FALSE(entries.empty());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) {
      // Strictly less, so a repeated id fails here as well as a misplaced one. The first entry has
      // no predecessor and is skipped.
      EXPECT_LT(entries[i - 1].id, entries[i].id);
    }
    for (char c : entries[i].id) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << entries[i].id;
    }
  }
}

// Answers with fixed texts in place of the machine's settings. DetectLocale counts its calls;
// DetectLanguage does not.
class FakeDetector : public Detector {
 public:
  FakeDetector(std::string locale, std::string language) : locale_(std::move(locale)), language_(std::move(language)) {}
  std::string DetectLocale() override {
    ++asked;
    return locale_;
  }
  std::string DetectLanguage() override { return language_; }
  int asked = 0;

 private:
  std::string locale_, language_;
};

// The rows cover the host locale, the system locale, the bare language and nothing at all. An
// unsupported locale such as de_DE and a supported one without a catalogue, such as zh-TW, both
// end in en_US.
TEST(Locale, EveryPathEndsInUsEnglish) {
  struct Case {
    std::string host, system, language;
  };
  const Case cases[] = {
      {"en_US", "", ""}, {"en-US", "", ""}, {"de_DE", "", ""}, {"fr_FR", "zh-TW", "zh"}, {"", "en_GB", "en"},
      {"", "de_DE", "de"}, {"", "", "de"}, {"", "zh-TW", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    // A new detector per row, so its count starts at zero.
    FakeDetector d(c.system, c.language);
    MessageFunction fn = Init(c.host, d);
    EXPECT_EQ(fn.locale(), "en_US") << c.host << "/" << c.system;
    EXPECT_EQ(fn("show-help"), "Show help");
    // The host locale, when set, is used without asking the system.
    if (!c.host.empty()) {
      EXPECT_EQ(d.asked, 0);
    }
  }
}

TEST(Locale, Helpers) {
  EXPECT_EQ(normalizeLocale("en-US"), "en_us");
  // Letters are lowered but just the first hyphen becomes an underscore: zh-Hant-TW gives
  // zh_hant-tw.
  EXPECT_EQ(normalizeLocale("zh-Hant-TW"), "zh_hant-tw");
  EXPECT_EQ(supportedLocale("en-us"), "en_US");
  EXPECT_EQ(supportedLocale("EN_US"), "en_US");
  // Chinese regions map to a script: TW and HK to zh_Hant, CN and SG to zh_Hans, with either
  // separator and in either case.
  EXPECT_EQ(supportedLocale("zh-TW"), "zh_Hant");
  EXPECT_EQ(supportedLocale("zh_HK"), "zh_Hant");
  EXPECT_EQ(supportedLocale("zh-CN"), "zh_Hans");
  EXPECT_EQ(supportedLocale("zh_sg"), "zh_Hans");
  EXPECT_EQ(supportedLocale("de_DE"), "");
  EXPECT_EQ(defaultLocaleForLang("EN"), "en_US");
  EXPECT_EQ(defaultLocaleForLang("de"), "");
  // The language must match as a whole; "eng" is not taken for "en".
  EXPECT_EQ(defaultLocaleForLang("eng"), "");
  EXPECT_TRUE(loadResources("en_US").has_value());
  auto missing = loadResources("zh_Hant");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Asset resources/all.zh_Hant.json not found");
  // zh_Hant is a supported name, yet it has no asset, so initialisation falls back to en_US
  // instead of failing.
  EXPECT_EQ(initWithLocale("zh_Hant").locale(), "en_US");
}

TEST(Locale, SystemDetector) {
  struct Case {
    const char *lc_all, *lang, *locale, *language;
  };
  // An empty LC_ALL counts as not set and LANG is read, with charset and modifier cut off:
  // de_DE.UTF-8@euro gives de_DE. A set LC_ALL hides LANG even when it is C, which yields no
  // locale.
  const Case cases[] = {
      {"", "de_DE.UTF-8@euro", "de_DE", "de"},
      {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR", "fr"},
      {"C", "de_DE", "", ""},
      {"", "POSIX", "", ""},
  };
  ::unsetenv("LC_MESSAGES");
  for (const auto& c : cases) {
    ::setenv("LC_ALL", c.lc_all, 1);
    ::setenv("LANG", c.lang, 1);
    SystemDetector d;
    EXPECT_EQ(d.DetectLocale(), c.locale) << c.lc_all << "/" << c.lang;
    EXPECT_EQ(d.DetectLanguage(), c.language);
  }
  ::unsetenv("LC_ALL");
  ::unsetenv("LANG");
}

// The catalogue compiler refuses files that would give wrong or missing texts.
TEST(CatalogueCompiler, RefusesMalformedFiles) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("tessel-i18n-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string name, content;
    bool ok;
  };
  // The good file lists b before a and holds escapes, so neither the input order nor special
  // characters may cause a refusal.
  const Case cases[] = {
      {"good", R"([{"id": "b", "translation": "B"}, {"id": "a", "translation": "x\"\\?\n\u00e9"}])", true},
      {"empty list", "[]", true},
      {"not a list", R"({"id": "a", "translation": "A"})", false},
      {"repeated id", R"([{"id": "a", "translation": "A"}, {"id": "a", "translation": "B"}])", false},
      {"third member", R"([{"id": "a", "translation": "A", "x": 1}])", false},
      {"missing translation", R"([{"id": "a"}])", false},
      {"number", R"([{"id": "a", "translation": 1}])", false},
      {"broken JSON", R"([{"id": "a", )", false},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "all.en_US.json";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // generator starts, and it replaces the previous row's file.
    std::ofstream(file) << c.content;
    const std::string cmd = std::string(TESSEL_CATALOGUE_GEN) + " " + (dir / "out.cpp").string() + " " +
                            dir.string() + " " + file.string() + " 2>/dev/null";
    int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code. It has to be decoded first, and a
    // generator that did not exit by itself counts as a failure.
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.ok) << c.name;
  }
  std::error_code ec;
  // The overload with an error code keeps a failed clean-up from throwing.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tessel::i18n
