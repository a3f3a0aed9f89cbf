// Opening the GL library at the first adapter: a library that cannot be
// opened, or lacks one of the functions, fails with the loader's text and
// leaves every GL pointer as it was.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gl_api.hpp"

namespace zinvo {
namespace {

TEST(GlLoad, AMissingLibraryOrFunctionFailsWithTheLoadersTextAndSetsNoPointer) {
  struct Case {
    const char* soname;
    const char* why;  // part of the loader's text
  };
  // GLES 2 has glAttachShader, the first of the list, but none of the
  // direct-state functions: a table filled as it goes would keep the first.
  const Case cases[] = {
      {"libzinvo-absent.so.1", "cannot open shared object file"},
      {"libGLESv2.so.2", "undefined symbol: glBindTextureUnit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    const auto attach = zinvo::glAttachShader;
    const auto viewport = zinvo::glViewport;
    auto loaded = gpu::load_gl_from(c.soname);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().rfind("cannot load " + std::string(c.soname) + ": ", 0), 0u)
        << loaded.error();
    EXPECT_NE(loaded.error().find(c.why), std::string::npos) << loaded.error();
    EXPECT_EQ(zinvo::glAttachShader, attach);
    EXPECT_EQ(zinvo::glViewport, viewport);
  }
}

}  // namespace
}  // namespace zinvo
