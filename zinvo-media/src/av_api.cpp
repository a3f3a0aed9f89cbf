// Loading the libav libraries at their first use: dlopen by the major
// version the headers name, then dlsym of each function of the table.
#include "zinvo/media/av_api.hpp"

#include <dlfcn.h>

#include <mutex>

namespace zinvo::av {

namespace {

Api g_api;

// The file name of a library at the major version the program was built
// against: the one whose functions and structures the headers describe.
#define ZINVO_AV_SONAME(lib, MAJOR) "lib" #lib ".so." AV_STRINGIFY(MAJOR)
constexpr const char* kAvutil = ZINVO_AV_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwresample = ZINVO_AV_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kSwscale = ZINVO_AV_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kAvcodec = ZINVO_AV_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = ZINVO_AV_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
#undef ZINVO_AV_SONAME

std::string dl_error() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

std::expected<void, std::string> open_all() {
  // The handles stay open for the process's life: the table points into them.
  void* handles[5] = {};
  const char* names[5] = {kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat};
  for (int i = 0; i < 5; ++i) {
    handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) return std::unexpected(dl_error());
  }
  void* const avutil = handles[0];
  void* const swresample = handles[1];
  void* const swscale = handles[2];
  void* const avcodec = handles[3];
  void* const avformat = handles[4];
  Api api;
#define ZINVO_AV_RESOLVE(lib, name)                                   \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name)); \
  if (!api.name) return std::unexpected(dl_error());
  ZINVO_AV_FUNCTIONS(ZINVO_AV_RESOLVE)
#undef ZINVO_AV_RESOLVE
  g_api = api;
  return {};
}

}  // namespace

std::expected<void, std::string> load() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    outcome = open_all();
    if (!outcome) {
      outcome = std::unexpected("cannot load the media libraries: " + outcome.error());
      return;
    }
    g_api.av_log_set_level(AV_LOG_QUIET);
  });
  return outcome;
}

const Api& api() { return g_api; }

}  // namespace zinvo::av
