#include "lib/text/controls.h"

#include <utf8proc.h>

#include <cstdint>

#include "lib/text/quote.h"

namespace tessel::lib::text {
namespace {

constexpr char kControlHex[] = "0123456789abcdef";

// Printable ASCII: nothing to escape.
inline bool PlainByte(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// What a form keeps as it is: kCell nothing, kMessage line feeds and tabs, kTab tabs. A byte that
// is no UTF-8 is shown as "\xNN" in every form: a lone 0x9b is a control to many terminals.
enum class Keep { kCell, kMessage, kTab };

std::string Escape(std::string_view text, Keep keep) {
  const bool message = keep == Keep::kMessage;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (PlainByte(static_cast<unsigned char>(text[i]))) {
      size_t j = i + 1;
      while (j < text.size() && PlainByte(static_cast<unsigned char>(text[j]))) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    size_t len = 0;
    const int32_t cp = DecodeAt(text, i, &len);
    if ((keep != Keep::kCell && cp == '\t') || (message && cp == '\n')) {
      out += static_cast<char>(cp);
    } else if (IsControl(cp)) {
      switch (cp) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
          out += cp < 0x80 ? "\\x" : "\\u";
          for (int shift = cp < 0x80 ? 4 : 12; shift >= 0; shift -= 4) out += kControlHex[(cp >> shift) & 0xf];
      }
    } else if (cp < 0) {
      // A byte that is no UTF-8 (binary data) would reach the terminal raw.
      AppendHexByte(out, static_cast<unsigned char>(text[i]));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

bool IsControl(int32_t cp) {
  if (cp < 0) return false;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return true;
  // The bidirectional controls: they reorder the rest of the line.
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool HoldsControl(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const int32_t cp = DecodeAt(text, i, &len);
    if (cp < 0 || IsControl(cp)) return true;
    i += len;
  }
  return false;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    if (DecodeAt(text, i, &len) < 0) return false;
    i += len;
  }
  return true;
}

int32_t DecodeAt(std::string_view s, size_t pos, size_t* len) {
  utf8proc_int32_t cp = -1;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    *len = 1;
    return -1;
  }
  *len = static_cast<size_t>(n);
  return cp;
}

std::string EscapeControls(std::string_view text) { return Escape(text, Keep::kCell); }

std::string EscapeMessageControls(std::string_view text) {
  // Most texts are plain ASCII: no copy through the decoder then. Any other byte may start a
  // C1 control or be no UTF-8 at all, so the decoder looks at it.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f) return Escape(text, Keep::kMessage);
  return std::string(text);
}

std::string EscapeControlsButTab(std::string_view text) { return Escape(text, Keep::kTab); }

}  // namespace tessel::lib::text
