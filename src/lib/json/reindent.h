#pragma once
// Layout-only re-indentation: members, their order, number texts and string escapes stay
// exactly as the source has them; only the blanks between tokens change, and the bytes of a
// string the writer never writes raw (a C1 control, a line separator, a byte that is no UTF-8)
// are written as the writer writes them (\u009b, \u2028, \ufffd).
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::json {

// Re-lays out one JSON text with `indent` per level (each line after the first starts with
// `prefix`). Empty objects and arrays stay "{}" and "[]". A text that is not valid JSON is
// refused with the parser's error text, and nothing is produced.
Result<std::string> Reindent(std::string_view text, std::string_view prefix = "", std::string_view indent = "    ");

// A JSON text copied piece by piece as it arrives, unchanged but for the bytes of its strings
// that the writer never writes raw, written as Reindent writes them. The text is not checked.
class TextCopy {
 public:
  // The copy of the next piece; the bytes of a character cut at the piece's end wait for the next.
  std::string Feed(std::string_view piece);
  // What is left at the end of the text.
  std::string End();

 private:
  void Copy(std::string& out, std::string_view text, bool last);
  std::string carry_;
  bool in_string_ = false, escaped_ = false;
};

}  // namespace tessel::json
