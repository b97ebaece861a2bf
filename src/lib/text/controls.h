#pragma once
// Control characters of outside text written visibly ("\r", "\t", "\x1b", "\u0085"), so a
// service's text can neither move the cursor nor colour or erase the screen. One rule for every
// place that prints such text: table cells, message lines and trace dumps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::lib::text {

// The one definition of a control character of outside text: C0, DEL, C1 and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069). Every escape
// below, HoldsControl and Quote use it; one above U+007F is shown as "\u202e".
bool IsControl(int32_t cp);
// Every control character, line feeds and tabs included, and every byte that is no UTF-8 as
// "\xNN" (a table cell, a header value).
std::string EscapeControls(std::string_view text);
// Line feeds and tabs kept, every other control character written visibly (a message line, a
// dumped body).
std::string EscapeMessageControls(std::string_view text);
// True when the text holds a control character or a byte that is no UTF-8: a name that would
// reorder, hide or colour what a listing of it shows.
bool HoldsControl(std::string_view text);
// Tabs kept, every other control character, line feeds included, written visibly (a formatted
// log event line, whose fields must stay on their line).
std::string EscapeControlsButTab(std::string_view text);
// True when every byte of the text belongs to a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view text);
// One code point at `pos`; `*len` 1 and -1 for a byte that starts no valid UTF-8 sequence.
int32_t DecodeAt(std::string_view s, size_t pos, size_t* len);

}  // namespace tessel::lib::text
