#include "clisdk/i18n/i18n.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "clisdk/resources/resources.h"
#include "lib/json/json.h"
#include "lib/text/fold.h"
#include "lib/text/trim.h"

namespace tessel::clisdk::i18n {
namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "dir/all.de_DE.json" -> ("de_DE", "json"); empty when the name has fewer than two dots.
std::pair<std::string, std::string> TagAndFormat(std::string_view path) {
  std::string_view base = path;
  if (size_t slash = base.find_last_of("/\\"); slash != std::string_view::npos) base = base.substr(slash + 1);
  size_t last = base.rfind('.');
  if (last == std::string_view::npos || last == 0) return {};
  size_t prev = base.rfind('.', last - 1);
  if (prev == std::string_view::npos) return {};
  return {std::string(base.substr(prev + 1, last - prev - 1)), std::string(base.substr(last + 1))};
}

[[noreturn]] void Die(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

void LoadAssetInto(MessageBundle& bundle, std::string_view name) {
  auto bytes = resources::Asset(name);
  if (!bytes) Die(fmt::format("Could not load asset '{}': {}", name, bytes.error().message()));
  if (auto st = bundle.ParseMessageFileBytes(*bytes, name); !st)
    Die(fmt::format("Could not load translations '{}': {}", name, st.error().message()));
}

std::string CatalogueName(std::string_view file) {
  return (std::filesystem::path(std::string(resources::RESOURCE_PATH)) / std::string(file)).string();
}

}  // namespace

TemplateValue::TemplateValue(double d) : text_(fmt::format("{}", d)) {}

std::string RenderTemplate(std::string_view text, const TemplateData& data) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find("{{", i);
    if (open == std::string_view::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::string_view inner = lib::text::Trim(text.substr(open + 2, close - open - 2), " \t");
    bool simple = inner.size() > 1 && inner[0] == '.';
    for (size_t k = 1; simple && k < inner.size(); ++k) simple = IsNameChar(inner[k]);
    const TemplateValue* value = nullptr;
    if (simple) {
      auto it = data.find(inner.substr(1));
      if (it != data.end()) value = &it->second;
    }
    if (value)
      out.append(value->text());
    else
      out.append(text.substr(open, close + 2 - open));
    i = close + 2;
  }
  out.append(text.substr(i));
  return out;
}

MessageBundle::MessageBundle(LanguageTag default_language) : default_language_(std::move(default_language)) {}

Status MessageBundle::ParseMessageFileBytes(std::string_view bytes, std::string_view path) {
  auto [tag_text, format] = TagAndFormat(path);
  if (tag_text.empty()) return Fail(fmt::format("no language found in message file name \"{}\"", path));
  if (format != "json") return Fail(fmt::format("no reader registered for the message file format \"{}\"", format));
  bool ok = false;
  LanguageTag tag = ParseLanguageTag(tag_text, &ok);
  if (!ok) return Fail(fmt::format("invalid language \"{}\" in message file name \"{}\"", tag_text, path));
  auto doc = json::Parse(bytes);
  if (!doc) return Fail(doc.error());
  if (!doc->is_array()) return Fail(fmt::format("a message file must hold a JSON array, not {}", doc->TypeName()));
  std::vector<Message> messages;
  messages.reserve(doc->as_array().size());
  for (const auto& item : doc->as_array()) {
    const json::Value* id = item.Find("id");
    const json::Value* translation = item.Find("translation");
    if (!id || !id->is_string()) return Fail("a message must have a text \"id\"");
    if (translation && !translation->is_string() && !translation->is_null())
      return Fail(fmt::format("the translation of \"{}\" must be a text", id->as_string()));
    messages.push_back({id->as_string(), translation && translation->is_string() ? translation->as_string() : ""});
  }
  AddMessages(tag, messages);
  return Ok();
}

void MessageBundle::AddMessages(const LanguageTag& language, const std::vector<Message>& messages) {
  std::unique_lock lock(mu_);
  Catalogue* cat = nullptr;
  for (auto& c : catalogues_)
    if (c->tag == language) cat = c.get();
  if (!cat) {
    catalogues_.push_back(std::make_unique<Catalogue>());
    cat = catalogues_.back().get();
    cat->tag = language;
  }
  for (const auto& m : messages) cat->messages[m.id] = m.translation;
}

const std::string* MessageBundle::Lookup(const LanguageTag& language, std::string_view id) const {
  std::shared_lock lock(mu_);
  for (const auto& c : catalogues_) {
    if (!(c->tag == language)) continue;
    auto it = c->messages.find(std::string(id));
    return it == c->messages.end() ? nullptr : &it->second;
  }
  return nullptr;
}

const LanguageTag* MessageBundle::BestLoaded(const LanguageTag& want) const {
  std::shared_lock lock(mu_);
  const LanguageTag* best = nullptr;
  for (const auto& c : catalogues_) {
    if (!SameLanguage(want, c->tag)) continue;
    if (!best || (c->tag.region == want.region && best->region != want.region)) best = &c->tag;
  }
  return best;
}

std::vector<LanguageTag> MessageBundle::Languages() const {
  std::shared_lock lock(mu_);
  std::vector<LanguageTag> tags;
  for (const auto& c : catalogues_) tags.push_back(c->tag);
  return tags;
}

MessageBundle& Bundle() {
  static MessageBundle* bundle = [] {
    auto* b = new MessageBundle(LanguageTag{"en", "", "US", ""});
    LoadAssetInto(*b, CatalogueName("all.en_US.json"));
    return b;
  }();
  return *bundle;
}

TranslateFunc::TranslateFunc(Localizer localizer) : localizer_(std::make_shared<const Localizer>(std::move(localizer))) {}

const std::vector<std::string>& TranslateFunc::Languages() const {
  static const std::vector<std::string> kDefault{"en_US"};
  return localizer_ ? localizer_->languages : kDefault;
}

std::string TranslateFunc::operator()(std::string_view id) const { return (*this)(id, TemplateData{}); }

std::string TranslateFunc::operator()(std::string_view id, int64_t, const TemplateData& data) const {
  return (*this)(id, data);
}

std::string TranslateFunc::operator()(std::string_view id, std::string_view, const TemplateData& data) const {
  return (*this)(id, data);
}

std::string TranslateFunc::operator()(std::string_view id, const TemplateData& data) const {
  MessageBundle& bundle = localizer_ && localizer_->bundle ? *localizer_->bundle : Bundle();
  const std::string* text = nullptr;
  if (localizer_) {
    for (const auto& lang : localizer_->languages) {
      if (lang.empty()) continue;
      const LanguageTag* loaded = bundle.BestLoaded(ParseLanguageTag(lang));
      if (loaded && (text = bundle.Lookup(*loaded, id))) break;
    }
  }
  if (!text) text = bundle.Lookup(bundle.DefaultLanguage(), id);
  std::string out = text ? RenderTemplate(*text, data) : std::string();
  if (out.empty()) return std::string(TRANSLATION_NOT_FOUND);
  return out;
}

TranslateFunc Translate(Localizer localizer) { return TranslateFunc(std::move(localizer)); }

constinit TranslateFunc T;

void loadAsset(std::string_view name) { LoadAssetInto(Bundle(), name); }

std::string normalizeLocale(std::string_view locale) {
  std::string s(locale);
  for (char& c : s) c = c == '_' ? '-' : lib::text::LowerAscii(c);
  return s;
}

SupportedLocales supportedLocales() {
  SupportedLocales out;
  out.tags.push_back(LanguageTag{"en", "", "", ""});
  for (const auto& full : resources::AssetNames()) {
    std::string_view name = full;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name.ends_with(".json")) name.remove_suffix(5);
    std::string locale = normalizeLocale(name);
    if (locale.starts_with("all.")) locale.erase(0, 4);
    if (locale.find("en-us") != std::string::npos) continue;
    LanguageTag tag = ParseLanguageTag(locale);
    out.tags.push_back(tag);
    out.files[tag.String()] = full;
  }
  return out;
}

TranslateFunc MustTfunc(const std::vector<std::string>& locales) {
  // Every start makes one, and most never show a frame message: US English leaves the bundle
  // (and its catalogue) to be made by the first message asked for.
  auto english = [] { return Translate(Localizer{nullptr, {"en_US"}}); };
  std::optional<SupportedLocales> supported;
  for (const auto& locale : locales) {
    if (locale.empty()) continue;
    if (locale == "en_US") return english();
    if (!supported) supported = supportedLocales();
    LanguageTag matched = MatchLanguage(ParseLanguageTag(locale), supported->tags);
    auto it = supported->files.find(matched.String());
    if (it == supported->files.end()) continue;
    loadAsset(it->second);
    return Translate(Localizer{&Bundle(), {locale}});
  }
  return english();
}

}  // namespace tessel::clisdk::i18n
