#pragma once
// A resource name: "arn:" partition ":" service ":" region ":" account ":" resource.
#include <string>

namespace tessel::objstore::arn {

struct ARN {
  std::string Partition;
  std::string Service;
  std::string Region;
  std::string AccountID;
  std::string Resource;  // may itself hold ":" or "/"

  std::string String() const {
    return "arn:" + Partition + ":" + Service + ":" + Region + ":" + AccountID + ":" + Resource;
  }
};

}  // namespace tessel::objstore::arn
