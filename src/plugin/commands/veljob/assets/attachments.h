#pragma once
// The attachments of data-integration assets: find one by name, upload a file as one, delete
// one. Each takes a project id and a space id: a non-empty project id is sent, else the space id.
// Java libraries and user-defined functions upload and replace their files through these.
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace tessel::plugin::commands::veljob {

// The id of the first attachment named exactly `name` (case-sensitive) that has an id, in the
// asset's order. "Failed to find attachment with name <name>"; the asset's read error unchanged.
// `only` (utils::LookupArgs): a name of two attachments fails, the attachments so called.
Result<std::string> getAttachID(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                                std::string_view name, std::string_view only = {});
// One upload of the file at `path`, streamed as an octet-stream body whatever the attachment
// type ("application/json" with is_json, else "application/octet-stream"); the new record is
// printed, four blanks a level. A file that cannot be opened fails before any request.
Status createAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        const std::string& path, bool is_json, std::string_view name);
// Deletes the attachment `attachment_id`, or, when that is empty, the one named `name` (no
// delete is sent when the name is not found, nor when it names two).
Status deleteAttachment(std::string_view project_id, std::string_view space_id, std::string_view asset_id,
                        std::string_view attachment_id, std::string_view name);

}  // namespace tessel::plugin::commands::veljob
