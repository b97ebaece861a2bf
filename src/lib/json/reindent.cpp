/*
 * Lays out or copies JSON text in a single scan, without building a Value. Reindent has the whole
 * text, so it checks the syntax first and then tracks only the nesting depth. TextCopy gets pieces
 * in order, with End last, and keeps its place between them in two flags and a few held bytes.
 * Both copy string bytes in runs, broken only where AppendWideText has to write a character.
 */
#include "lib/json/reindent.h"

#include <utility>

#include "lib/json/syntax.h"
#include "lib/json/utf8.h"

namespace tessel::json {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Result<std::string> Reindent(std::string_view text, std::string_view prefix, std::string_view indent) {
  // Validate first so the scan below can trust the token structure.
  // A service's text may hold bytes that are no UTF-8: kept by the scan, written as \ufffd.
  ParseOptions check;
  check.keep_bad_utf8 = true;
  if (std::string err = FindSyntaxError(text, check); !err.empty()) return Fail(std::move(err));
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t depth = 0;
  bool open_pending = false;  // just wrote "{" or "[": the next token decides empty or not
  // Reads depth at the time of the call, so a closing bracket lowers depth first to line up with
  // its opener's line.
  auto newline = [&] {
    out += '\n';
    out += prefix;
    for (size_t i = 0; i < depth; ++i) out += indent;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) continue;
    if (open_pending) {
      open_pending = false;
      // An empty container takes back its level without a line break, giving "{}" even for "{ }".
      if (c == '}' || c == ']') {
        --depth;
        out += c;
        continue;
      }
      newline();
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        ++depth;
        open_pending = true;
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '"': {
        size_t j = i + 1;
        size_t from = i;
        // Needs no bounds check: the syntax check has proved that a closing quote follows.
        while (text[j] != '"') {
          const auto c = static_cast<unsigned char>(text[j]);
          if (WideOrDel(c)) {
            out.append(text.substr(from, j - from));
            j += AppendWideText(out, reinterpret_cast<const unsigned char*>(text.data()) + j, text.size() - j, true);
            from = j;
            continue;
          }
          j += text[j] == '\\' ? 2 : 1;
        }
        out.append(text.substr(from, j - from + 1));
        i = j;
        break;
      }
      default: {
        // number, true, false, null: copied as written
        size_t j = i;
        while (j < text.size() && !IsBlank(text[j]) && text[j] != ',' && text[j] != '}' && text[j] != ']') ++j;
        out.append(text.substr(i, j - i));
        // Stops on the token's last byte, as the loop's ++i moves on to the delimiter.
        i = j - 1;
      }
    }
  }
  return out;
}

void TextCopy::Copy(std::string& out, std::string_view text, bool last) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t from = 0, i = 0;
  while (i < text.size()) {
    const unsigned char c = p[i];
    if (!in_string_) {
      in_string_ = c == '"';
      ++i;
    } else if (escaped_) {
      escaped_ = false;
      ++i;
    } else if (c == '\\') {
      escaped_ = true;
      ++i;
    } else if (c == '"') {
      in_string_ = false;
      ++i;
    } else if (!WideOrDel(c)) {
      ++i;
    } else {
      // A character that may go on in the next piece waits for it.
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // With 0xE2 as the last byte, need is 3 and 1 is left, so it is held. At most three bytes
      // wait, and in_string_ stays true for resuming at them. A byte that can't start a character
      // is never held.
      if (!last && c >= 0xC2 && c <= 0xF4 && text.size() - i < need) {
        out.append(text.substr(from, i - from));
        carry_.assign(text.substr(i));
        return;
      }
      out.append(text.substr(from, i - from));
      i += AppendWideText(out, p + i, text.size() - i, true);
      from = i;
    }
  }
  out.append(text.substr(from));
}

std::string TextCopy::Feed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  if (carry_.empty()) {
    Copy(out, piece, false);
  } else {
    // Emptied before Copy runs, since Copy may fill carry_ again.
    const std::string joined = std::exchange(carry_, {}) + std::string(piece);
    Copy(out, joined, false);
  }
  return out;
}

std::string TextCopy::End() {
  std::string out;
  Copy(out, std::exchange(carry_, {}), true);
  return out;
}

}  // namespace tessel::json
