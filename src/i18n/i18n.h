#pragma once
// The program's message catalogue. Code names a text by its id; T gives the text with its
// {{.NAME}} placeholders filled. Only the US-English catalogue is carried, and every locale
// resolves to it. The catalogue is bound once at start (BindMessageFunction, or on the
// first lookup) and only read afterwards.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clisdk/i18n/i18n.h"
#include "lib/base/error.h"

namespace tessel::i18n {

using TemplateData = clisdk::i18n::TemplateData;

inline constexpr std::string_view MESSAGE_NOT_FOUND = clisdk::i18n::TRANSLATION_NOT_FOUND;

// The locales that have a catalogue (constant data: a start builds nothing for it).
extern const std::array<std::string_view, 1> SUPPORTED_LOCALES;

// The system-locale detector. Both answers are empty when the system gives no usable locale.
class Detector {
 public:
  virtual ~Detector() = default;
  virtual std::string DetectLocale() = 0;    // "en_US"
  virtual std::string DetectLanguage() = 0;  // "en"
};

// Reads LC_ALL, then LC_MESSAGES, then LANG ("de_DE.UTF-8@euro" gives "de_DE"); "C" and
// "POSIX" name no locale.
class SystemDetector : public Detector {
 public:
  std::string DetectLocale() override;
  std::string DetectLanguage() override;
};

struct EmbeddedCatalogue;

// A message function bound to one catalogue.
class MessageFunction {
 public:
  MessageFunction() = default;
  // The text of `id` with its placeholders filled; an id in neither the program's nor the
  // frame's catalogue gives MESSAGE_NOT_FOUND.
  std::string operator()(std::string_view id, const TemplateData& data = {}) const;
  // The raw text, borrowed from the catalogue (it lives as long as the process), or
  // MESSAGE_NOT_FOUND. For descriptions without placeholders.
  std::string_view Text(std::string_view id) const;
  const std::string& locale() const { return locale_; }

 private:
  friend MessageFunction initWithLocale(std::string_view locale);
  const EmbeddedCatalogue* catalogue_ = nullptr;
  std::string locale_;
};

// Chooses the locale (the host CLI's configured locale when not empty, else the system
// locale, else its language, else "en_US") and loads its catalogue.
MessageFunction Init(std::string_view host_locale, Detector& detector);
// The catalogue of the locale, "en_US" when none is carried for it.
MessageFunction initWithLocale(std::string_view locale);
// Fails with "Asset resources/all.<locale>.json not found" when no catalogue is carried.
Status loadResources(std::string_view locale);
std::string supportedLocale(std::string_view detected);
std::string normalizeLocale(std::string_view locale);
std::string defaultLocaleForLang(std::string_view language);

// The process-wide message function: Init with no host locale and the system detector
// unless one was bound before the first lookup.
void BindMessageFunction(MessageFunction fn);
const MessageFunction& CurrentMessageFunction();

std::string T(std::string_view id, const TemplateData& data = {});
// The raw catalogue text of `id`, borrowed for the whole process.
std::string_view StaticText(std::string_view id);

}  // namespace tessel::i18n
