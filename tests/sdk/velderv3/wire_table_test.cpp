// Every data-integration operation on the wire, one row at least per operation
// (wire_table.json beside this file): the media types, no Accept on the deletes, id lists
// joined into one value, ids holding "/" and " " kept in one path segment, the "{}" body, the
// patch list with its charset, the caller's Accept and Content-Type replaced, the instance
// header replacing the caller's; and what each call hands back.
#include "sdk/velderv3/wire_check.h"

namespace tessel {
namespace {

using sdk::velderv3::Client;

#define TESSEL_OP(name) {#name, &wire::Run<&Client::name>}
const velder_wire::Calls& Operations() {
  static const velder_wire::Calls ops = {
      TESSEL_OP(DeleteVelderFlows),      TESSEL_OP(ListVelderFlows),       TESSEL_OP(CreateVelderFlows),
      TESSEL_OP(GetVelderFlows),         TESSEL_OP(UpdateVelderFlows),     TESSEL_OP(CloneVelderFlows),
      TESSEL_OP(GetFlowCompileStatus),   TESSEL_OP(CompileVelderFlows),    TESSEL_OP(DeleteVelderSubflows),
      TESSEL_OP(ListVelderSubflows),     TESSEL_OP(CreateVelderSubflows),  TESSEL_OP(GetVelderSubflows),
      TESSEL_OP(UpdateVelderSubflows),   TESSEL_OP(CloneVelderSubflows),   TESSEL_OP(DeleteTableDefinitions),
      TESSEL_OP(GetTableDefinitions),    TESSEL_OP(CreateTableDefinition), TESSEL_OP(GetTableDefinition),
      TESSEL_OP(PatchTableDefinition),   TESSEL_OP(UpdateTableDefinition), TESSEL_OP(CloneTableDefinition),
      TESSEL_OP(DeleteAssets),           TESSEL_OP(FindAssets),            TESSEL_OP(CreateAsset),
      TESSEL_OP(ZipImport),              TESSEL_OP(GetAsset),              TESSEL_OP(UpdateAsset),
      TESSEL_OP(DeleteAttachments),      TESSEL_OP(CreateAttachment),      TESSEL_OP(GetAttachment),
      TESSEL_OP(ReplaceAttachment),      TESSEL_OP(CloneAsset),            TESSEL_OP(ZipExport),
  };
  return ops;
}
#undef TESSEL_OP

TEST(VelderWireTable, EveryOperation) {
  ASSERT_EQ(Operations().size(), 33u);
  velder_wire::CheckTable("tests/sdk/velderv3/wire_table.json", Operations());
}

}  // namespace
}  // namespace tessel
