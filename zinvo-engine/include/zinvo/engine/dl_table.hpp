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

// Opens `soname` and hands it to `fill(void* lib)`, which resolves the
// library's functions; a library that cannot be opened or lacks a function
// fails with "cannot load {soname}: {the loader's text}".
template <class Fill>
std::expected<void, std::string> load(const char* soname, Fill&& fill) {
  auto lib = open(soname);
  std::expected<void, std::string> ok =
      lib ? fill(*lib) : std::expected<void, std::string>(std::unexpected(lib.error()));
  if (!ok) return std::unexpected("cannot load " + std::string(soname) + ": " + ok.error());
  return {};
}

}  // namespace zinvo::dl

// Function tables kept as one pointer per function, named and typed as the
// function its library's header declares, in namespace zinvo: an unqualified
// call from code inside the namespace finds the pointer before the header's
// global prototype, so the call sites read as direct calls. A list names
// the functions, LIST(X) expanding X(name) for each; the header's renaming
// macros (as ICU's versioned names) apply to the pointer and to the symbol
// looked up alike.
#define ZINVO_DL_STRING(name) ZINVO_DL_STRING_OF(name)
#define ZINVO_DL_STRING_OF(name) #name
// The pointers, in a header inside namespace zinvo: LIST(ZINVO_DL_POINTER).
#define ZINVO_DL_POINTER(name) inline decltype(&::name) name = nullptr;
// The `fill` of dl::load for a list: resolves every function into a struct
// first and sets the pointers only once all are found, so that a failed load
// changes none of them.
#define ZINVO_DL_FILL(LIST)                           \
  [](void* lib) -> std::expected<void, std::string> { \
    struct {                                          \
      LIST(ZINVO_DL_MEMBER)                           \
    } found;                                          \
    LIST(ZINVO_DL_RESOLVE)                            \
    LIST(ZINVO_DL_PUBLISH)                            \
    return {};                                        \
  }
#define ZINVO_DL_MEMBER(name) decltype(&::name) name = nullptr;
#define ZINVO_DL_RESOLVE(name) \
  if (auto ok = ::zinvo::dl::resolve(lib, ZINVO_DL_STRING(name), found.name); !ok) return ok;
#define ZINVO_DL_PUBLISH(name) ::zinvo::name = found.name;
