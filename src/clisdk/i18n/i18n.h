#pragma once
// The frame's message bundle and message functions. One bundle per process holds the
// catalogues of every loaded language (the frame's own and, loaded by the command-line
// core, the program's); a message function turns a message id and named values into text
// in its language, falling back to US English.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clisdk/i18n/language.h"
#include "lib/base/error.h"

namespace tessel::clisdk::i18n {

inline constexpr std::string_view TRANSLATION_NOT_FOUND = "!!i18N_MESSAGE_NOT_FOUND!!";

// A template value in its plain text form.
class TemplateValue {
 public:
  TemplateValue(std::string s) : text_(std::move(s)) {}
  TemplateValue(std::string_view s) : text_(s) {}
  TemplateValue(const char* s) : text_(s) {}
  TemplateValue(bool b) : text_(b ? "true" : "false") {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  TemplateValue(I i) : text_(std::to_string(i)) {}
  TemplateValue(double d);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Named values for {{.Name}} placeholders.
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

// Replaces every {{.Name}} (blanks inside the braces allowed) by its value; a placeholder
// without a value, and any other {{...}} construct, stays as written.
std::string RenderTemplate(std::string_view text, const TemplateData& data);

struct Message {
  std::string id;
  std::string translation;
};

class MessageBundle {
 public:
  explicit MessageBundle(LanguageTag default_language);

  const LanguageTag& DefaultLanguage() const { return default_language_; }

  // Parses a message file; its language comes from the name ("all.de_DE.json": the part
  // between the last two dots) and its format from the extension ("json" only).
  Status ParseMessageFileBytes(std::string_view bytes, std::string_view path);
  // Adds or replaces messages of a language.
  void AddMessages(const LanguageTag& language, const std::vector<Message>& messages);

  // The translation of `id` in exactly that language, or nullptr.
  const std::string* Lookup(const LanguageTag& language, std::string_view id) const;
  // The loaded language that best serves `want`, or nullptr.
  const LanguageTag* BestLoaded(const LanguageTag& want) const;
  std::vector<LanguageTag> Languages() const;

 private:
  struct Catalogue {
    LanguageTag tag;
    std::unordered_map<std::string, std::string> messages;
  };
  LanguageTag default_language_;
  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<Catalogue>> catalogues_;  // never shrinks
};

// A bundle and the requested languages, in order of preference.
struct Localizer {
  MessageBundle* bundle = nullptr;  // none: the process bundle, made when first asked
  std::vector<std::string> languages;
};

// A message function. A default-made one speaks US English through the process bundle.
class TranslateFunc {
 public:
  constexpr TranslateFunc() = default;
  explicit TranslateFunc(Localizer localizer);

  std::string operator()(std::string_view id) const;
  std::string operator()(std::string_view id, const TemplateData& data) const;
  // With a plural count first; the catalogues carry one form per message, so the count
  // selects nothing and only the data fills the text.
  std::string operator()(std::string_view id, int64_t count, const TemplateData& data = {}) const;
  std::string operator()(std::string_view id, std::string_view count, const TemplateData& data) const;

  // The languages this function asks for.
  const std::vector<std::string>& Languages() const;

 private:
  std::shared_ptr<const Localizer> localizer_;
};

// The process-wide bundle (US English as default language), made on first use with the
// frame's US-English catalogue loaded.
MessageBundle& Bundle();

// The message function for the first locale of the list that selects a catalogue of the
// frame; US English when none does. Never fails.
TranslateFunc MustTfunc(const std::vector<std::string>& locales);
TranslateFunc Translate(Localizer localizer);

// The frame's message function; US English until the frame start replaces it.
extern TranslateFunc T;

// Loads an embedded catalogue into the bundle; a missing or broken built-in file ends the
// process with exit status 1.
void loadAsset(std::string_view name);

struct SupportedLocales {
  std::vector<LanguageTag> tags;                // "en" first, then one per catalogue
  std::map<std::string, std::string> files;     // canonical tag text to catalogue name
};
SupportedLocales supportedLocales();

// "_" to "-", lower case.
std::string normalizeLocale(std::string_view locale);

}  // namespace tessel::clisdk::i18n
