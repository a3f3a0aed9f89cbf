// The ICU functions of the cache names' character test, opened from ICU's
// common library with dlopen at the first name that needs them, so that the
// programs start without ICU and its data library.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uvernum.h>

#include <expected>
#include <string>

#include "zinvo/engine/dl_table.hpp"

// The functions by their header names: the headers rename them to the
// versioned symbols (u_charType_72), and the pointers and the symbols looked
// up follow.
#define ZINVO_ICU_FUNCTIONS(X) \
  X(u_charType)                \
  X(u_isUAlphabetic)

namespace zinvo {

ZINVO_ICU_FUNCTIONS(ZINVO_DL_POINTER)

namespace icu {

// The library of the version the headers describe, e.g. "libicuuc.so.72".
inline constexpr const char* kCommonLibrary =
    "libicuuc" U_LIB_SUFFIX_C_NAME_STRING ".so." U_ICU_VERSION_SHORT;

// Opens ICU's common library and sets the pointers, once; each later call
// returns the first call's outcome. Fails with "cannot load {soname}: {why}".
std::expected<void, std::string> load();

}  // namespace icu

}  // namespace zinvo
