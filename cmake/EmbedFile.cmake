# Turns one binary file into a C++ source that defines its bytes, run at build
# time as `cmake -DIN=<file> -DOUT=<file.cpp> -DSYMBOL=<name> -P EmbedFile.cmake`.
# The bytes become one long string literal (GCC reads those far faster than a
# brace list of numbers); the array carries one extra NUL that SYMBOL_size leaves out.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# 64 bytes per source line: "\xAB" for every byte, each line its own literal.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
string(REPEAT "\\\\x[0-9a-f][0-9a-f]" 64 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped "${escaped}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN} by EmbedFile.cmake; do not edit.
#include <cstddef>

namespace zinvo::embedded {
extern const unsigned char ${SYMBOL}[];
extern const std::size_t ${SYMBOL}_size;
alignas(16) const unsigned char ${SYMBOL}[] =
    \"${escaped}\";
const std::size_t ${SYMBOL}_size = ${size};
}  // namespace zinvo::embedded
")
file(RENAME "${OUT}.tmp" "${OUT}")
