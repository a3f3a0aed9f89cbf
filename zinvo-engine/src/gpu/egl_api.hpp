// The EGL functions of the headless context provider, opened from
// libEGL.so.1 with dlopen when the first headless provider is made.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <expected>
#include <string>

#include "zinvo/engine/dl_table.hpp"

#define ZINVO_EGL_FUNCTIONS(X) \
  X(eglBindAPI)                \
  X(eglCreateContext)          \
  X(eglDestroyContext)         \
  X(eglGetCurrentContext)      \
  X(eglGetError)               \
  X(eglGetPlatformDisplay)     \
  X(eglInitialize)             \
  X(eglMakeCurrent)

namespace zinvo {

ZINVO_EGL_FUNCTIONS(ZINVO_DL_POINTER)

namespace gpu {

// Opens libEGL.so.1 and sets the EGL pointers, once; each later call returns
// the first call's outcome. Fails with "cannot load libEGL.so.1: {why}".
std::expected<void, std::string> load_egl();

}  // namespace gpu

}  // namespace zinvo
