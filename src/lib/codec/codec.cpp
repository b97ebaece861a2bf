#include "lib/codec/codec.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessel::lib::codec {

std::string HexLower(std::string_view bytes) {
  std::string out;
  AppendHexLower(out, bytes);
  return out;
}

void AppendHexLower(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out[at + 2 * i] = kDigits[c >> 4];
    out[at + 2 * i + 1] = kDigits[c & 0xf];
  }
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void AppendPercentEscaped(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else AppendPercentEscaped(out, c);
  }
  return out;
}

std::string EncodeQuery(const QueryPairs& pairs) {
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& p : pairs) sorted.push_back(&p);
  // Stable: the values of one name keep the order they were added in.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* p : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(p->first);
    out += '=';
    out += QueryEscape(p->second);
  }
  return out;
}

namespace {

// The value of each byte in the alphabet; -1 for bytes outside it, "=" included.
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> v{};
  v.fill(-1);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return v;
}();

bool InAlphabet(char c) { return kBase64Values[static_cast<unsigned char>(c)] >= 0; }

// The crypto library's block coders take an int length: longer texts go in pieces of whole groups.
constexpr size_t kPieceGroups = size_t{1} << 28;

// The offset of the first byte that cannot stand where it is (the text's length when it is cut
// short); none for a text of whole groups, "=" only as the last one or two bytes of the last.
std::optional<size_t> Base64Fault(std::string_view text) {
  // Most texts read: one pass over the alphabet first, the places of "=" after it.
  if (text.size() % 4 == 0) {
    const size_t body = text.size() < 4 ? 0 : text.size() - 2;
    bool clean = true;
    for (size_t i = 0; i < body; ++i) clean &= InAlphabet(text[i]);
    if (clean && (body == 0 || ((InAlphabet(text[body]) || text[body] == '=') &&
                                (InAlphabet(text[body + 1]) || text[body + 1] == '=') &&
                                !(text[body] == '=' && text[body + 1] != '='))))
      return std::nullopt;
  }
  const size_t whole = text.size() / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    size_t pad = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && k >= 2) {
        ++pad;
        continue;
      }
      if (pad > 0 || !InAlphabet(c)) return i + k;
    }
    if (pad > 0 && i + 4 != text.size()) return i + 4;
  }
  for (size_t k = whole; k < text.size(); ++k)
    if (!InAlphabet(text[k])) return k;
  if (whole != text.size()) return text.size();
  return std::nullopt;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // the block coder ends with a NUL
  size_t written = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(bytes.size() - at, kPieceGroups * 3);
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                   static_cast<int>(n)));
    at += n;
  }
  out.resize(written);
  return out;
}

std::optional<size_t> Base64Decode(std::string_view text, std::string& out) {
  // Line breaks are skipped, as in wrapped base64.
  std::string clean;
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    clean.reserve(text.size());
    for (char c : text)
      if (c != '\r' && c != '\n') clean += c;
    text = clean;
  }
  out.clear();
  // The library's decoder would also take blanks around the text and says nowhere where a
  // fault stands: the text is checked first.
  if (auto fault = Base64Fault(text)) return fault;
  out.resize(text.size() / 4 * 3);
  size_t written = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min(text.size() - at, kPieceGroups * 4);
    written += static_cast<size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                   reinterpret_cast<const unsigned char*>(text.data() + at),
                                                   static_cast<int>(n)));
    at += n;
  }
  // The block decoder counts the padding as zero bytes.
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(written - pad);
  return std::nullopt;
}

std::string Base64FaultText(size_t offset) { return "illegal base64 data at input byte " + std::to_string(offset); }

}  // namespace tessel::lib::codec
