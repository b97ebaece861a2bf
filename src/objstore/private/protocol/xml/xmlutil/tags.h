#pragma once
// The tag text in force while one value is written or read: a member's own tags, with a
// record's own tags behind them.
#include <string_view>

#include "lib/model/model.h"

namespace tessel::objstore::protocol::xmlutil {

struct Tags {
  std::string_view type, location, location_name, location_name_list, xml_uri, xml_prefix, timestamp_format, payload;
  bool flattened = false, attribute = false;

  static Tags Of(const lib::model::FieldInfo& f) {
    Tags t;
    if (const auto* w = f.wire) {
      t.type = w->type;
      t.location = w->location;
      t.location_name = w->location_name;
      t.location_name_list = w->location_name_list;
      t.xml_uri = w->xml_uri;
      t.xml_prefix = w->xml_prefix;
      t.timestamp_format = w->timestamp_format;
      t.flattened = w->flattened;
      t.attribute = w->xml_attribute;
    }
    return t;
  }
  // The record's own tags fill what the member's leave empty.
  Tags With(const lib::model::RecordInfo& r) const {
    Tags t = *this;
    if (const auto* w = r.wire) {
      if (t.location_name.empty()) t.location_name = w->location_name;
      if (t.xml_uri.empty()) t.xml_uri = w->xml_uri;
      if (t.xml_prefix.empty()) t.xml_prefix = w->xml_prefix;
      if (t.payload.empty()) t.payload = w->payload;
    }
    return t;
  }
};

}  // namespace tessel::objstore::protocol::xmlutil
