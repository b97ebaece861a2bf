#pragma once
// UTF-8 well-formedness (no overlong forms, no surrogates, nothing above U+10FFFF), shared by
// the reader's error scan and the writer. Internal to the JSON module.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/text/controls.h"

namespace tessel::json {

// Length (1 to 4) of the well-formed sequence at p, or 0 when it is not well-formed.
inline size_t Utf8SequenceLength(const unsigned char* p, size_t n) {
  if (n == 0) return 0;
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Code point of a well-formed sequence of the given length.
inline uint32_t Utf8Decode(const unsigned char* p, size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return (uint32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (uint32_t(p[0] & 0x0F) << 12) | (uint32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (uint32_t(p[0] & 0x07) << 18) | (uint32_t(p[1] & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

// Where a string's text leaves plain ASCII for AppendWideText: at DEL and above.
inline bool WideOrDel(unsigned char c) { return c >= 0x7F; }

// The writer's one rule for the bytes of a string's text at p from DEL up: a byte that starts
// no well-formed sequence as \ufffd; when asked, a control (lib/text's one definition: DEL, C1,
// U+009B a terminal's CSI, and the bidirectional controls) and the line separators
// U+2028/U+2029 as their escapes (valid JSON raw, but a terminal or a script reader that meets
// them raw acts on them); anything else copied. Appends to out and answers the bytes used.
inline size_t AppendWideText(std::string& out, const unsigned char* p, size_t n, bool escape_separators) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t len = Utf8SequenceLength(p, n);
  if (len == 0) {
    out += "\\ufffd";
    return 1;
  }
  const uint32_t cp = Utf8Decode(p, len);
  if (escape_separators && (lib::text::IsControl(static_cast<int32_t>(cp)) || cp == 0x2028 || cp == 0x2029)) {
    const char esc[6] = {'\\', 'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
    out.append(esc, 6);
  } else {
    out.append(reinterpret_cast<const char*>(p), len);
  }
  return len;
}

// Whether a well-formed sequence of this length and first byte is surely copied as it is by
// AppendWideText (the controls and separators start with 0xC2, 0xD8 or 0xE2).
inline bool PlainWide(unsigned char first, size_t len) {
  return len == 4 || (len == 3 && first != 0xE2) || (len == 2 && first != 0xC2 && first != 0xD8);
}

}  // namespace tessel::json
