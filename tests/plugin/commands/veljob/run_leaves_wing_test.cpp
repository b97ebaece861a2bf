// A wing's rows are declared by the wing's own header: a unit of the wing includes nothing else,
// so a row added to another wing does not rebuild it. Checked where it would break: at compile
// time, in a unit that includes the wing's header alone.
#include <type_traits>

#include "tests/veljob_fixture/run_leaves_commands_rows.h"

namespace tessel::tests::veljob_fixture {
namespace {

// two kinds of one shape share the first row's record, in the same header
static_assert(std::is_same_v<ListBCommandRunner, ListACommandRunner>);
static_assert(std::is_same_v<decltype(&RunEcho),
                             Status (*)(EchoCommandRunner&, ::tessel::lib::cli::Command&, const ::tessel::lib::cli::Args&)>);
static_assert(std::is_same_v<decltype(&RunKindShape), Status (*)(ListACommandRunner&, const AssetKind&,
                                                                 ::tessel::lib::cli::Command&,
                                                                 const ::tessel::lib::cli::Args&)>);

}  // namespace
}  // namespace tessel::tests::veljob_fixture
