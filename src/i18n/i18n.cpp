/*
 * Picks one embedded catalogue for the process and answers message lookups from it. A locale comes
 * from the host or, when that is empty, from the detector's answers mapped onto a supported name;
 * it ends in a MessageFunction holding a pointer to one sorted table. The process-wide function is
 * set by whichever comes first, a bind or a lookup, and keeps its catalogue from then on.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "i18n/catalogue.h"
#include "lib/text/fold.h"

namespace tessel::i18n {
namespace {

constexpr std::string_view kDefaultLocale = "en_US";

std::string CatalogueName(std::string_view locale) { return fmt::format("resources/all.{}.json", locale); }

const EmbeddedCatalogue* FindCatalogue(std::string_view locale) {
  const std::string name = CatalogueName(locale);
  for (std::size_t i = 0; i < kEmbeddedCatalogueCount; ++i) {
    if (kEmbeddedCatalogues[i].name == name) return &kEmbeddedCatalogues[i];
  }
  return nullptr;
}

// Binary search, so it holds only while the table is sorted by the same byte order as `<` here.
// lower_bound gives the first id not below the key: among "a" and "c", "b" lands on "c", hence the
// equality test. A null catalogue is a plain miss.
const CatalogueEntry* Find(const EmbeddedCatalogue* catalogue, std::string_view id) {
  if (catalogue == nullptr) return nullptr;
  auto entries = catalogue->entries;
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const CatalogueEntry& e, std::string_view key) { return e.id < key; });
  return it != entries.end() && it->id == id ? &*it : nullptr;
}

// Borrows the environment's own storage, so the view must be used before the environment changes.
// Unset and empty look the same.
std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// "de_DE.UTF-8@euro" -> "de_DE"; empty for no locale.
std::string SystemLocale() {
  std::string_view value;
  // The first variable that is not empty decides, even when it names no locale: LC_ALL=C with
  // LANG=de_DE gives empty, not "de_DE".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = Env(name);
    if (!value.empty()) break;
  }
  // Cut before the comparison, so that "C.UTF-8" counts as "C".
  if (auto cut = value.find_first_of(".@"); cut != std::string_view::npos) value = value.substr(0, cut);
  if (value.empty() || value == "C" || value == "POSIX") return {};
  return std::string(value);
}

struct ProcessFunction {
  std::once_flag once;
  MessageFunction fn;
};

// Built on first use, so a lookup made during static initialisation finds it constructed.
ProcessFunction& Process() {
  static ProcessFunction p;
  return p;
}

}  // namespace

constinit const std::array<std::string_view, 1> SUPPORTED_LOCALES = {kDefaultLocale};

std::string SystemDetector::DetectLocale() { return SystemLocale(); }

std::string SystemDetector::DetectLanguage() {
  std::string locale = SystemLocale();
  // Without a separator find_first_of gives npos and the whole text stays: "de" gives "de",
  // "de_DE" too.
  return locale.substr(0, locale.find_first_of("_-"));
}

std::string MessageFunction::operator()(std::string_view id, const TemplateData& data) const {
  if (const CatalogueEntry* e = Find(catalogue_, id)) {
    // Without data the text is not rendered, so a placeholder in it comes back as written.
    return data.empty() ? std::string(e->translation) : clisdk::i18n::RenderTemplate(e->translation, data);
  }
  // The frame's own messages share the one bundle with ours.
  return clisdk::i18n::T(id, data);
}

// Unlike operator(), does not ask the frame's messages: an id found only there gives
// MESSAGE_NOT_FOUND.
std::string_view MessageFunction::Text(std::string_view id) const {
  if (const CatalogueEntry* e = Find(catalogue_, id)) return e->translation;
  return MESSAGE_NOT_FOUND;
}

std::string normalizeLocale(std::string_view locale) {
  std::string out(locale);
  // Only the first dash changes: "zh-Hans-CN" becomes "zh_hans-cn".
  if (auto dash = out.find('-'); dash != std::string::npos) out[dash] = '_';
  return lib::text::LowerAscii(out);
}

std::string supportedLocale(std::string_view detected) {
  const std::string normalized = normalizeLocale(detected);
  for (const auto& supported : SUPPORTED_LOCALES) {
    if (lib::text::EqualFoldAscii(normalized, supported)) return std::string(supported);
  }
  // Neither name is in SUPPORTED_LOCALES; being non-empty, it keeps Init from trying the language,
  // and initWithLocale takes "en_US" if no catalogue bears it.
  if (normalized == "zh_cn" || normalized == "zh_sg") return "zh_Hans";
  if (normalized == "zh_hk" || normalized == "zh_tw") return "zh_Hant";
  return {};
}

std::string defaultLocaleForLang(std::string_view language) {
  const std::string lang = lib::text::LowerAscii(language);
  if (lang.size() != 2) return {};
  for (const auto& supported : SUPPORTED_LOCALES) {
    if (supported.size() >= 2 && lib::text::LowerAscii(supported.substr(0, 2)) == lang) return std::string(supported);
  }
  return {};
}

Status loadResources(std::string_view locale) {
  if (FindCatalogue(locale) == nullptr) return Fail(fmt::format("Asset {} not found", CatalogueName(locale)));
  return Ok();
}

MessageFunction initWithLocale(std::string_view locale) {
  MessageFunction fn;
  std::string chosen(locale);
  // locale() therefore names the catalogue chosen, not the locale asked for.
  if (!loadResources(chosen)) chosen = kDefaultLocale;
  fn.catalogue_ = FindCatalogue(chosen);
  fn.locale_ = std::move(chosen);
  return fn;
}

MessageFunction Init(std::string_view host_locale, Detector& detector) {
  std::string locale(host_locale);
  if (locale.empty()) {
    locale = supportedLocale(detector.DetectLocale());
    if (locale.empty()) locale = defaultLocaleForLang(detector.DetectLanguage());
    if (locale.empty()) locale = kDefaultLocale;
  }
  return initWithLocale(locale);
}

void BindMessageFunction(MessageFunction fn) {
  ProcessFunction& p = Process();
  // Shares its flag with CurrentMessageFunction: after a first bind or lookup, a later bind is
  // dropped without a sign.
  std::call_once(p.once, [&] {
    p.fn = std::move(fn);
  });
}

const MessageFunction& CurrentMessageFunction() {
  ProcessFunction& p = Process();
  std::call_once(p.once, [&] {
    SystemDetector detector;
    p.fn = Init("", detector);
  });
  return p.fn;
}

std::string T(std::string_view id, const TemplateData& data) { return CurrentMessageFunction()(id, data); }

std::string_view StaticText(std::string_view id) { return CurrentMessageFunction().Text(id); }

}  // namespace tessel::i18n
