// Loading the libav libraries at their first use: dlopen by the major
// version the headers name, then dlsym of each function of the table.
#include "zinvo/media/av_api.hpp"

#include "zinvo/engine/dl_table.hpp"

namespace zinvo::av {

namespace {

Api g_api;

// The file name of a library at the major version the program was built
// against: the one whose functions and structures the headers describe.
#define ZINVO_AV_SONAME(lib, MAJOR) "lib" #lib ".so." AV_STRINGIFY(MAJOR)

std::expected<void, std::string> open_all() {
  void* libs[5] = {};
  const char* const names[5] = {ZINVO_AV_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
                                ZINVO_AV_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
                                ZINVO_AV_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
                                ZINVO_AV_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
                                ZINVO_AV_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};
  for (int i = 0; i < 5; ++i) {
    auto lib = dl::open(names[i]);
    if (!lib) return std::unexpected(lib.error());
    libs[i] = *lib;
  }
  void* const avutil = libs[0];
  void* const swresample = libs[1];
  void* const swscale = libs[2];
  void* const avcodec = libs[3];
  void* const avformat = libs[4];
  Api api;
#define ZINVO_AV_RESOLVE(lib, name) \
  if (auto ok = dl::resolve(lib, #name, api.name); !ok) return ok;
  ZINVO_AV_FUNCTIONS(ZINVO_AV_RESOLVE)
#undef ZINVO_AV_RESOLVE
  g_api = api;
  g_api.av_log_set_level(AV_LOG_QUIET);
  return {};
}

#undef ZINVO_AV_SONAME

}  // namespace

std::expected<void, std::string> load() {
  // A function-local static: initialised once, by the first caller, while
  // any others wait.
  static const std::expected<void, std::string> outcome = []() -> std::expected<void, std::string> {
    if (auto ok = open_all(); !ok)
      return std::unexpected("cannot load the media libraries: " + ok.error());
    return {};
  }();
  return outcome;
}

const Api& api() { return g_api; }

namespace {

FilterApi g_filter_api;

std::expected<void, std::string> open_filters() {
  auto lib = dl::open("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR));
  if (!lib) return std::unexpected(lib.error());
  void* const avfilter = *lib;
  FilterApi api;
#define ZINVO_AVFILTER_RESOLVE(name) \
  if (auto ok = dl::resolve(avfilter, #name, api.name); !ok) return ok;
  ZINVO_AVFILTER_FUNCTIONS(ZINVO_AVFILTER_RESOLVE)
#undef ZINVO_AVFILTER_RESOLVE
  g_filter_api = api;
  return {};
}

}  // namespace

std::expected<void, std::string> load_filters() {
  static const std::expected<void, std::string> outcome = []() -> std::expected<void, std::string> {
    if (auto ok = load(); !ok) return ok;
    if (auto ok = open_filters(); !ok)
      return std::unexpected("cannot load the filter library: " + ok.error());
    return {};
  }();
  return outcome;
}

const FilterApi& filter_api() { return g_filter_api; }

}  // namespace zinvo::av
