// Loading the still-image module with dlopen at first use.
#include "still_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zinvo::still_module {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "libzinvo_still.so";

// Where the module may be: beside the program, or in ../lib/zinvo from the
// program's folder (the build tree's and an installation's layout). Only
// absolute paths derived from the program's own file are tried, so no
// working directory or library search path can supply another module.
std::expected<const zinvo_still_module*, std::string> open_module() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("The still-image module could not be located: " + ec.message());
  const fs::path dir = exe.parent_path();
  for (const fs::path& candidate :
       {dir / kFileName, (dir / ".." / "lib" / "zinvo" / kFileName).lexically_normal()}) {
    if (!fs::exists(candidate, ec)) continue;
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return std::unexpected("The still-image module " + candidate.string() +
                             " could not be loaded: " + (why ? why : "unknown error"));
    }
    using Entry = const zinvo_still_module* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, ZINVO_STILL_MODULE_ENTRY));
    const zinvo_still_module* module = entry ? entry() : nullptr;
    if (!module || module->version != ZINVO_STILL_MODULE_VERSION)
      return std::unexpected("The still-image module " + candidate.string() +
                             " is not of this program's version");
    // The module stays loaded for the rest of the process.
    return module;
  }
  return std::unexpected(std::string("The still-image module ") + kFileName +
                         " was not found beside the program or in " +
                         (dir / ".." / "lib" / "zinvo").lexically_normal().string());
}

}  // namespace

std::expected<const zinvo_still_module*, std::string> load() {
  static const auto module = open_module();
  return module;
}

void call_error(void* call, const char* data, std::size_t len) {
  static_cast<Call*>(call)->error.append(data, len);
}

void call_bytes(void* call, const char* data, std::size_t len) {
  static_cast<Call*>(call)->bytes.append(data, len);
}

void rethrow(const Call& call) {
  // An exception the module caught without a text of its own.
  struct Unknown {};
  if (call.status == ZINVO_STILL_THREW) throw std::runtime_error(call.error);
  if (call.status == ZINVO_STILL_THREW_UNKNOWN) throw Unknown{};
}

}  // namespace zinvo::still_module
