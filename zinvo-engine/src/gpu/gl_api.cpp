// Loading the GL and EGL libraries at their first use: dlopen by the soname
// the program used to be linked with, then dlsym of each listed function.
#include "gl_api.hpp"

#include "egl_api.hpp"

namespace zinvo::gpu {

std::expected<void, std::string> load_gl_from(const char* soname) {
  return dl::load(soname, ZINVO_DL_FILL(ZINVO_GL_FUNCTIONS));
}

std::expected<void, std::string> load_gl() {
  // A function-local static: initialised once, by the first caller, while
  // any others wait.
  static const std::expected<void, std::string> outcome = load_gl_from("libGL.so.1");
  return outcome;
}

std::expected<void, std::string> load_egl() {
  static const std::expected<void, std::string> outcome =
      dl::load("libEGL.so.1", ZINVO_DL_FILL(ZINVO_EGL_FUNCTIONS));
  return outcome;
}

}  // namespace zinvo::gpu
