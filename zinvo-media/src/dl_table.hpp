// Opening a system library at its first use and resolving its functions by
// name into a table: the pieces the lazily loaded libraries share.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>

namespace zinvo::dl {

// The loader's text for the last failure.
inline std::string error() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

// Opens the library `soname` for the process's life: the tables point into it.
inline std::expected<void*, std::string> open(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return std::unexpected(error());
  return lib;
}

// Sets `fn` to the function `name` of `lib`.
template <class Fn>
std::expected<void, std::string> resolve(void* lib, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(lib, name));
  if (!fn) return std::unexpected(error());
  return {};
}

}  // namespace zinvo::dl
