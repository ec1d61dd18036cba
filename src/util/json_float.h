// Shortest decimal forms of a double: the fewest digits that read back to the same value.
#pragma once

#include <string>

namespace tolvenmarch::json {

// As JSON writes it: "2.0", "12.48", "1e21", "1.5e-7" (always a fraction or an exponent).
// The value must be finite.
std::string float_text(double x);

// As error texts describe it: plain decimal without exponent, ".0" added when integral
// ("12.0", "0.0000001", "100000000000000000000.0"); "inf", "-inf", "NaN" for the others.
std::string float_plain_text(double x);

}  // namespace tolvenmarch::json
