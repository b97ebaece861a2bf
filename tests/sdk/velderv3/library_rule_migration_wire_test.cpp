// The XML schema library, standardization-rule, build-operator and migration operations on the
// wire, one row at least per operation (library_rule_migration_wire.json beside this file):
// names holding "/" kept in one path segment, the query as added (the rule location always,
// an absent file name left out, booleans set to false sent), Accept with and without charset
// and none on the deletes (a caller's Accept then reaching the service), the "{}" test body,
// present empty lists sent as [] at the top of the build-operator body and left out below it,
// the export body's nulls, stream bodies byte for byte, and the rule import's free JSON answer.
#include "sdk/velderv3/wire_check.h"

namespace tessel {
namespace {

using sdk::velderv3::Client;

#define TESSEL_OP(name) {#name, &wire::Run<&Client::name>}
const velder_wire::Calls& Operations() {
  static const velder_wire::Calls ops = {
      TESSEL_OP(ListVelderLibraries),    TESSEL_OP(CreateVelderLibrary),      TESSEL_OP(DeleteVelderLibrary),
      TESSEL_OP(GetVelderLibrary),       TESSEL_OP(UploadVelderLibraryFile),  TESSEL_OP(CloneVelderLibrary),
      TESSEL_OP(DeleteVelderLibraryFiles), TESSEL_OP(DownloadVelderLibraryFile), TESSEL_OP(RenameVelderLibrary),
      TESSEL_OP(ExportVelderLibraryZip), TESSEL_OP(ImportVelderLibraryZip),   TESSEL_OP(ListRules),
      TESSEL_OP(DeleteRule),             TESSEL_OP(GetRule),                  TESSEL_OP(CreateRule),
      TESSEL_OP(CloneRule),              TESSEL_OP(TestRule),                 TESSEL_OP(ExportZip),
      TESSEL_OP(ImportZip),              TESSEL_OP(GenerateVelderBuildop),    TESSEL_OP(CreateMigration),
      TESSEL_OP(DeleteMigration),        TESSEL_OP(GetMigration),             TESSEL_OP(ExportFlowsWithDependencies),
      TESSEL_OP(CreateFromZipMigration), TESSEL_OP(DeleteZipMigration),       TESSEL_OP(GetZipMigration),
  };
  return ops;
}
#undef TESSEL_OP

TEST(VelderWireTable, LibrariesRulesBuildOperatorsMigrations) {
  ASSERT_EQ(Operations().size(), 27u);
  velder_wire::CheckTable("tests/sdk/velderv3/library_rule_migration_wire.json", Operations());
}

}  // namespace
}  // namespace tessel
