#pragma once
// The characters markup gives meaning to, written as references: one table for every writer of
// HTML or XML text. Inline: the writers call it per byte.
#include <string>
#include <string_view>

namespace tessel::lib::text {

// Appends the reference of `c` when it is one of & < > " ' and answers true; false, nothing
// appended, for any other byte. `quote` spells the double quote: "&quot;" in HTML, "&#34;" where
// a peer's documents carry the numeric form.
inline bool AppendMarkupReference(std::string& out, char c, std::string_view quote = "&quot;") {
  switch (c) {
    case '&': out += "&amp;"; return true;
    case '<': out += "&lt;"; return true;
    case '>': out += "&gt;"; return true;
    case '"': out += quote; return true;
    case '\'': out += "&#39;"; return true;
    default: return false;
  }
}

}  // namespace tessel::lib::text
