#pragma once
// The `operations:` section of an S3 description (shapes mode): one row of data per operation
// and the thin methods of `S3` that hand that row to the operations runtime.
#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace apigen {

struct S3Paginator {
  std::vector<std::string> input, output;
  std::string limit, truncation;
};

struct S3Operation {
  std::string name, method, path, input, output;
  bool discard_body = false, content_md5 = false;
  std::optional<S3Paginator> pages;
};

// What the operations check of the shapes: the members of a shape, their locations and wire names.
struct ShapeMember {
  std::string name, location, location_name;
};
// The members of a shape; null when there is no such shape.
using ShapeLookup = std::function<const std::vector<ShapeMember>*(const std::string& shape)>;

// Reads the section (absent: no operations); stops apigen on a fault of the description.
std::vector<S3Operation> LoadS3Operations(const YAML::Node& section, const ShapeLookup& shape);
// Inside the namespace of the header, after the shapes.
void EmitS3OperationsHeader(const std::vector<S3Operation>& ops, std::ostream& h);
// The pieces of the source, each standing alone after the prelude; the first holds the rows.
std::vector<std::string> S3OperationPieces(const std::vector<S3Operation>& ops);

}  // namespace apigen
