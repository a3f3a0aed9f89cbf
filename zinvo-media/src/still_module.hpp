// The still-image module (OpenImageIO behind a small C interface), loaded on
// first use so that a process reading or writing no still never maps
// OpenImageIO's libraries, and C++ wrappers over its functions.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "still_module.h"

namespace zinvo::still_module {

// The module's functions, opened at the first call (once per process, from
// the program's own folder or its ../lib/zinvo, never from a search path);
// the error says which file could not be found or loaded and why.
std::expected<const zinvo_still_module*, std::string> load();

// The outcome of one call: status, the error text and the bytes sent.
struct Call {
  int status = ZINVO_STILL_OK;
  std::string error;
  std::string bytes;
};
// The callbacks that fill a Call, passed with the Call as context.
void call_error(void* call, const char* data, std::size_t len);
void call_bytes(void* call, const char* data, std::size_t len);
// Throws the exception the module reported (std::runtime_error with its
// text), so that callers see it as they would see the library's own.
void rethrow(const Call& call);

}  // namespace zinvo::still_module
