#include "clisdk/i18n/i18n.h"

#include <gtest/gtest.h>

#include <set>

#include "clisdk/resources/resources.h"
#include "lib/json/json.h"

namespace tessel::clisdk::i18n {
namespace {

std::set<std::string> Placeholders(const std::string& text) {
  std::set<std::string> out;
  for (size_t open = text.find("{{."); open != std::string::npos; open = text.find("{{.", open + 3)) {
    size_t close = text.find("}}", open);
    if (close != std::string::npos) out.insert(text.substr(open + 3, close - open - 3));
  }
  return out;
}

TEST(Resources, EmbedsTenCataloguesUnderTheirNames) {
  auto names = resources::AssetNames();
  ASSERT_EQ(names.size(), 10u);
  for (const char* loc : {"de_DE", "en_US", "es_ES", "fr_FR", "it_IT", "ja_JP", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"})
    EXPECT_TRUE(resources::Asset(std::string("i18n/resources/all.") + loc + ".json").has_value()) << loc;
  EXPECT_TRUE(resources::Asset("i18n\\resources\\all.de_DE.json").has_value());
  auto missing = resources::Asset("i18n/resources/all.nl_NL.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Asset i18n/resources/all.nl_NL.json not found");

  auto info = resources::AssetInfo("i18n/resources/all.en_US.json");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Size(), 0);
  EXPECT_EQ(info->Mode(), 0u);
  EXPECT_FALSE(info->IsDir());
  EXPECT_EQ(info->ModTime().time_since_epoch().count(), 0);

  EXPECT_EQ(*resources::AssetDir(""), std::vector<std::string>{"i18n"});
  EXPECT_EQ(*resources::AssetDir("i18n"), std::vector<std::string>{"resources"});
  EXPECT_EQ(resources::AssetDir("i18n/resources")->size(), 10u);
  EXPECT_FALSE(resources::AssetDir("i18n/resources/all.en_US.json"));
  EXPECT_FALSE(resources::AssetDir("nothing"));
}

// Every catalogue carries the same 21 ids with the same placeholders; US English translates to itself.
TEST(Resources, CataloguesAgreeWithTheUSEnglishOne) {
  auto english = json::Parse(*resources::Asset("i18n/resources/all.en_US.json"));
  ASSERT_TRUE(english) << english.error().message();
  ASSERT_EQ(english->as_array().size(), 21u);
  std::vector<std::string> ids;
  for (const auto& m : english->as_array()) {
    ids.push_back(m.Find("id")->as_string());
    EXPECT_EQ(m.Find("translation")->as_string(), ids.back());
  }
  for (const auto& name : resources::AssetNames()) {
    auto doc = json::Parse(*resources::Asset(name));
    ASSERT_TRUE(doc) << name;
    ASSERT_EQ(doc->as_array().size(), ids.size()) << name;
    for (size_t i = 0; i < ids.size(); ++i) {
      const auto& m = doc->as_array()[i];
      ASSERT_EQ(m.as_object().size(), 2u);
      EXPECT_EQ(m.Find("id")->as_string(), ids[i]) << name;
      const std::string& tr = m.Find("translation")->as_string();
      EXPECT_FALSE(tr.empty()) << name << " " << ids[i];
      EXPECT_EQ(Placeholders(tr), Placeholders(ids[i])) << name << " " << ids[i];
    }
  }
}

TEST(Locales, SupportedLocalesListEnglishAndTheNineCatalogues) {
  auto s = supportedLocales();
  ASSERT_EQ(s.tags.size(), 10u);
  EXPECT_EQ(s.tags[0].String(), "en");
  std::set<std::string> keys;
  for (const auto& [k, v] : s.files) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{"de-DE", "es-ES", "fr-FR", "it-IT", "ja-JP", "ko-KR", "pt-BR", "zh-Hans",
                                         "zh-Hant"}));
  EXPECT_EQ(s.files["zh-Hans"], "i18n/resources/all.zh_Hans.json");
  EXPECT_EQ(normalizeLocale("zh_Hans_CN"), "zh-hans-cn");
}

TEST(Locales, ParseAndMatch) {
  struct Case {
    const char* text;
    const char* canonical;
    const char* matched;
  };
  const Case cases[] = {
      {"de_DE", "de-DE", "de-DE"},
      {"DE-de", "de-DE", "de-DE"},
      {"de", "de", "de-DE"},
      {"de_AT", "de-AT", "de-DE-u-rg-atzzzz"},
      {"zh_CN", "zh-CN", "zh-Hans-u-rg-cnzzzz"},
      {"zh-TW", "zh-TW", "zh-Hant-u-rg-twzzzz"},
      {"zh_hant", "zh-Hant", "zh-Hant"},
      {"pt", "pt", "pt-BR"},
      {"en_GB", "en-GB", "en-u-rg-gbzzzz"},
      {"nl_NL", "nl-NL", "en-u-rg-nlzzzz"},
      {"es-419", "es-419", "es-ES"},
      {"de_DE.UTF-8", "und", "en"},
      {"", "und", "en"},
  };
  auto supported = supportedLocales().tags;
  for (const auto& c : cases) {
    LanguageTag tag = ParseLanguageTag(c.text);
    EXPECT_EQ(tag.String(), c.canonical) << c.text;
    EXPECT_EQ(MatchLanguage(tag, supported).String(), c.matched) << c.text;
  }
}

// The "Please enter value." text identifies the catalogue a message function speaks.
TEST(MustTfunc, ChoosesTheFirstLocaleThatSelectsACatalogue) {
  const std::string english = "Please enter value.";
  struct Case {
    std::vector<std::string> locales;
    std::string expected;
  };
  const Case cases[] = {
      {{}, english},
      {{""}, english},
      {{"en_US"}, english},
      {{"en_US", "de_DE"}, english},
      {{"de_DE", "en_US"}, "Geben Sie einen Wert ein."},
      {{"de-DE"}, "Geben Sie einen Wert ein."},
      {{"de"}, "Geben Sie einen Wert ein."},
      {{"", "fr"}, "Entrez une valeur."},
      {{"es_ES"}, "Introduzca un valor."},
      {{"it_IT"}, "Immettere un valore."},
      {{"ja"}, "値を入力してください。"},
      {{"ko_KR"}, "값을 입력하십시오."},
      {{"pt_BR"}, "Insira um valor."},
      {{"zh_Hans"}, "请输入值。"},
      {{"zh_Hant"}, "請輸入值。"},
      {{"nl_NL", "ja_JP"}, "値を入力してください。"},
      {{"de_AT"}, english},
      {{"fr_CA"}, english},
      {{"pt_PT"}, english},
      {{"zh_CN"}, english},
      {{"en_GB"}, english},
      {{"nl_NL"}, english},
      {{"en-US"}, english},
      {{"de_DE.UTF-8"}, english},
      {{"!!"}, english},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& l : c.locales) joined += "[" + l + "]";
    EXPECT_EQ(MustTfunc(c.locales)("Please enter value."), c.expected) << joined;
  }
}

TEST(MustTfunc, FrameMessagesFollowTheLocaleAndProgramMessagesFallBackToEnglish) {
  // The command-line core loads its own catalogue into the same bundle.
  ASSERT_TRUE(Bundle().ParseMessageFileBytes(R"([{"id":"show-help","translation":"Show help"}])",
                                             "resources/all.en_US.json"));
  TranslateFunc german = MustTfunc({"de_DE"});
  EXPECT_EQ(german("FAILED"), "FEHLGESCHLAGEN");
  EXPECT_EQ(german("show-help"), "Show help");
  EXPECT_EQ(MustTfunc({"en_US"})("show-help"), "Show help");
  EXPECT_EQ(german("no-such-id"), TRANSLATION_NOT_FOUND);
  EXPECT_EQ(T("no-such-id"), "!!i18N_MESSAGE_NOT_FOUND!!");
  EXPECT_EQ(T("FAILED"), "FAILED");
  EXPECT_EQ(&Bundle(), &Bundle());
}

TEST(TranslateFunc, FillsNamedValuesAndAcceptsAPluralCount) {
  const std::string id = "Please enter a number between 1 to {{.Count}}.";
  EXPECT_EQ(T(id, {{"Count", 3}}), "Please enter a number between 1 to 3.");
  EXPECT_EQ(T(id, 7, {{"Count", 3}}), "Please enter a number between 1 to 3.");
  EXPECT_EQ(T(id, "7", {{"Count", "three"}}), "Please enter a number between 1 to three.");
  EXPECT_EQ(MustTfunc({"fr_FR"})(id, {{"Count", int64_t{12}}}), "Entrez un nombre compris entre 1 et 12.");
  // Without the value the placeholder stays visible rather than vanishing.
  EXPECT_EQ(T(id), id);
  EXPECT_EQ(T("Remote server error. Status code: {{.StatusCode}}, error code: {{.ErrorCode}}, message: {{.Message}}",
              {{"StatusCode", 500}, {"ErrorCode", "E1"}, {"Message", "boom"}}),
            "Remote server error. Status code: 500, error code: E1, message: boom");
}

TEST(RenderTemplate, ReplacesOnlySimplePlaceholders) {
  struct Case {
    const char* text;
    const char* expected;
  };
  TemplateData data{{"NAME", "x"}, {"N", 2}, {"F", 1.5}, {"B", true}};
  const Case cases[] = {
      {"a {{.NAME}} b", "a x b"},
      {"{{ .NAME }}{{.N}}", "x2"},
      {"{{.F}} {{.B}}", "1.5 true"},
      {"{{.MISSING}}", "{{.MISSING}}"},
      {"{{if .NAME}}y{{end}}", "{{if .NAME}}y{{end}}"},
      {"unclosed {{.NAME", "unclosed {{.NAME"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderTemplate(c.text, data), c.expected) << c.text;
}

TEST(MessageBundle, RejectsBrokenMessageFiles) {
  MessageBundle b(LanguageTag{"en", "", "US", ""});
  struct Case {
    const char* bytes;
    const char* path;
  };
  const Case cases[] = {
      {"[", "all.en_US.json"},
      {"{}", "all.en_US.json"},
      {R"([{"translation":"x"}])", "all.en_US.json"},
      {R"([{"id":1,"translation":"x"}])", "all.en_US.json"},
      {R"([{"id":"a","translation":[1]}])", "all.en_US.json"},
      {"[]", "all.en_US.yaml"},
      {"[]", "catalogue.json"},
  };
  for (const auto& c : cases) EXPECT_FALSE(b.ParseMessageFileBytes(c.bytes, c.path)) << c.bytes << " " << c.path;
  ASSERT_TRUE(b.ParseMessageFileBytes(R"([{"id":"a","translation":"A"}])", "x/all.de_DE.json"));
  ASSERT_TRUE(b.ParseMessageFileBytes(R"([{"id":"a","translation":"A2"}])", "x/all.de_DE.json"));
  ASSERT_NE(b.Lookup(ParseLanguageTag("de-DE"), "a"), nullptr);
  EXPECT_EQ(*b.Lookup(ParseLanguageTag("de-DE"), "a"), "A2");
  EXPECT_EQ(b.Languages().size(), 1u);
}

}  // namespace
}  // namespace tessel::clisdk::i18n
