#include "clisdk/i18n/language.h"

#include <algorithm>
#include <cctype>

#include "lib/text/fold.h"

namespace tessel::clisdk::i18n {
namespace {

bool AllAlpha(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}
bool AllDigit(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}
bool AllAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}
}  // namespace

std::string LanguageTag::String() const {
  std::string s = language.empty() ? "und" : language;
  if (!script.empty()) s += "-" + script;
  if (!region.empty()) s += "-" + region;
  if (!extra.empty()) s += "-" + extra;
  return s;
}

LanguageTag ParseLanguageTag(std::string_view text, bool* ok) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  LanguageTag und{"und", "", "", ""};
  auto bad = [&] {
    if (ok) *ok = false;
    return und;
  };
  if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 8 || !AllAlpha(parts[0])) return bad();
  LanguageTag tag;
  tag.language = lib::text::LowerAscii(parts[0]);
  size_t i = 1;
  if (i < parts.size() && parts[i].size() == 4 && AllAlpha(parts[i])) {
    tag.script = lib::text::LowerAscii(parts[i]);
    tag.script[0] = lib::text::UpperAscii(tag.script[0]);
    ++i;
  }
  if (i < parts.size() && ((parts[i].size() == 2 && AllAlpha(parts[i])) || (parts[i].size() == 3 && AllDigit(parts[i])))) {
    tag.region = lib::text::UpperAscii(parts[i]);
    ++i;
  }
  for (; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i].size() > 8 || !AllAlnum(parts[i])) return bad();
    if (!tag.extra.empty()) tag.extra += "-";
    tag.extra += lib::text::LowerAscii(parts[i]);
  }
  if (ok) *ok = true;
  return tag;
}

std::string LikelyScript(const LanguageTag& tag) {
  if (!tag.script.empty()) return tag.script;
  const std::string& l = tag.language;
  if (l == "zh") {
    const std::string& r = tag.region;
    return (r == "TW" || r == "HK" || r == "MO") ? "Hant" : "Hans";
  }
  if (l == "ja") return "Jpan";
  if (l == "ko") return "Kore";
  if (l == "ru" || l == "uk" || l == "bg" || l == "be" || l == "mk" || l == "kk") return "Cyrl";
  if (l == "ar" || l == "fa" || l == "ur") return "Arab";
  if (l == "he" || l == "yi") return "Hebr";
  if (l == "el") return "Grek";
  if (l == "th") return "Thai";
  if (l == "hi" || l == "mr" || l == "ne") return "Deva";
  if (l == "und") return "";
  return "Latn";
}

bool SameLanguage(const LanguageTag& want, const LanguageTag& have) {
  return want.language == have.language && want.language != "und" && LikelyScript(want) == LikelyScript(have);
}

LanguageTag MatchLanguage(const LanguageTag& want, const std::vector<LanguageTag>& supported) {
  const LanguageTag* best = nullptr;
  for (const auto& have : supported) {
    if (!SameLanguage(want, have)) continue;
    if (!best || (have.region == want.region && best->region != want.region)) best = &have;
  }
  LanguageTag result;
  if (best) {
    result = *best;
  } else if (!supported.empty()) {
    result = supported.front();
  } else {
    result = LanguageTag{"und", "", "", ""};
  }
  std::string extra;
  if (!want.region.empty() && want.region != result.region && want.region.size() == 2)
    extra = "u-rg-" + lib::text::LowerAscii(want.region) + "zzzz";
  if (!want.extra.empty()) extra = extra.empty() ? want.extra : want.extra + "-" + extra;
  if (!extra.empty()) result.extra = result.extra.empty() ? extra : result.extra + "-" + extra;
  return result;
}

}  // namespace tessel::clisdk::i18n
