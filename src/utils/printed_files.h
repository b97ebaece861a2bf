#pragma once
// The answers of the file list command as they are printed: a listing of the facade's file
// back-ends (sdk/client/files) held as an AssetFilesListResult, no Resources when it is empty.
#include <vector>

#include "sdk/client/files/files.h"
#include "utils/result.h"

namespace tessel::utils {

// Printed as the held record: no encoded copy of a large listing next to it.
ResultValue PrintedFiles(std::vector<sdk::client::files::FileMetadata>&& list);
// A page as a back-end read it for printing (lazily, or its entries).
ResultValue PrintedFiles(sdk::client::files::PrintedPage&& page);

}  // namespace tessel::utils
