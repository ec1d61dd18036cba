// Errors travel upward as values: Result<T> holds a value or one error text.
#pragma once

#include <string>
#include <tl/expected.hpp>

namespace tolvenmarch {

using Error = std::string;

template <class T, class E = Error>
using Result = tl::expected<T, E>;

// Builds the error side of a Result: `return fail("could not open {}", path);` with fmt formatting
// lives in callers; this keeps the plain form short.
inline tl::unexpected<Error> fail(Error text) { return tl::unexpected<Error>(std::move(text)); }

}  // namespace tolvenmarch
