#pragma once
// The text forms of shape members on the wire, one row per member kind and direction: what a
// path label, query value, header or XML text holds for a member, and how it is read back.
#include <string>
#include <string_view>

#include "objstore/private/shape/shape.h"
#include "objstore/sorvane/sorvaneerr/errors.h"

namespace tessel::objstore::protocol {

struct ValueContext {
  std::string_view location;        // "uri", "querystring", "header", ... ; empty: XML
  std::string_view default_format;  // timestamp format when the member names none
};

// The marker of an absent member; never shown to a caller.
const sorvaneerr::ErrorRef& ErrValueNotSet();

// The member's text; ErrValueNotSet() when it is absent, an error for a kind without a text form.
sorvaneerr::ErrorRef ValueToText(const shape::FieldInfo& f, const void* member, const ValueContext& ctx,
                                 std::string& out);
// Fills the member from a text; an error (the reader's, unchanged) leaves it as it was.
sorvaneerr::ErrorRef ValueFromText(const shape::FieldInfo& f, std::string_view text, void* member,
                                   const ValueContext& ctx);

// The member kind as error texts name it.
std::string_view KindName(shape::Kind k);

// "1", "t", "T", "TRUE", "true", "True" and their false twins.
sorvaneerr::ErrorRef ParseBool(std::string_view text, bool& out);

}  // namespace tessel::objstore::protocol
