#pragma once
// One request through a facade getter, for the facade's own lookups and the finder: the
// getter's answer, the operation of the client's interface and the options; the answer's
// record, or the getter's or the request's error.
#include <memory>

#include "core/context.h"
#include "lib/base/error.h"
#include "sdk/runtime/operation.h"

namespace tessel::sdk::client {

template <class C, class O, class T>
Result<std::shared_ptr<T>> Ask(const Result<std::shared_ptr<C>>& client,
                               runtime::Response<T> (C::*op)(std::shared_ptr<core::Context>, const O*),
                               const std::shared_ptr<core::Context>& ctx, const O& options) {
  if (!client) return std::unexpected(client.error());
  auto answer = ((**client).*op)(ctx, &options);
  if (answer.error) return std::unexpected(*answer.error);
  return std::move(answer.result);
}

}  // namespace tessel::sdk::client
