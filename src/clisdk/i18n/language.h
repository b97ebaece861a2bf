#pragma once
// Language tags ("de-DE", "zh-Hans") and the matching of a wanted tag against the tags that
// have catalogues. "_" and "-" both separate subtags; case does not matter.
#include <string>
#include <string_view>
#include <vector>

namespace tessel::clisdk::i18n {

struct LanguageTag {
  std::string language;  // lower case; "und" when unknown
  std::string script;    // title case, or empty
  std::string region;    // upper case (or three digits), or empty
  std::string extra;     // variants and extensions, lower case, "-" separated

  // Canonical text: "de-DE", "zh-Hans", "und".
  std::string String() const;
  bool operator==(const LanguageTag&) const = default;
};

// Parses a tag. A text that is not well formed gives "und" and ok = false.
LanguageTag ParseLanguageTag(std::string_view text, bool* ok = nullptr);

// The script a language is written in when the tag names none ("zh-TW" gives Hant).
std::string LikelyScript(const LanguageTag& tag);

// The supported tag that serves `want`: same language and script, the one with the same
// region preferred; the first supported tag when none serves. When `want` names a region
// that differs from the result's, or carries variants or extensions, the result carries a
// regional extension ("de-DE-u-rg-atzzzz"), so it is not one of the supported tags' texts.
LanguageTag MatchLanguage(const LanguageTag& want, const std::vector<LanguageTag>& supported);

// True when `have` can serve `want` (same language and likely script).
bool SameLanguage(const LanguageTag& want, const LanguageTag& have);

}  // namespace tessel::clisdk::i18n
