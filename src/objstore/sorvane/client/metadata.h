#pragma once
// The description of one object-storage client that every request copies.
#include <string>

namespace tessel::objstore::client {

struct ClientInfo {
  std::string ServiceName;
  std::string ServiceID;
  std::string APIVersion;
  std::string PartitionID;
  std::string Endpoint;
  std::string SigningName;
  std::string SigningRegion;
  std::string JSONVersion;
  std::string TargetPrefix;
  std::string ResolvedRegion;
};

}  // namespace tessel::objstore::client
