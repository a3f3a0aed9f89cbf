// Number formatting of the tool's reports: fixed decimals where infinity
// prints as "inf" and not-a-number as "NaN", right-aligned in a field.
#pragma once

#include <string>

namespace zinvo::cli {

// `value` with `decimals` digits after the point, padded on the left with
// spaces to `width` characters.
std::string fixed(double value, int decimals, int width = 0);

// The shortest plain decimal text that reads back as the same 32-bit float
// (2.5 gives "2.5", 10 gives "10", 1e20 gives "100000000000000000000").
std::string shortest(float value);

}  // namespace zinvo::cli
