// The compositor's GLSL module texts (gpu_shaders.cpp).
#pragma once

#include <string_view>

namespace zinvo::shaders {

// Module "layer": entries `vs` (vertex) and `fs` (fragment).
extern const std::string_view kLayerGlsl;
// Module "nv12": entries `vs` (vertex), `fs_y` and `fs_uv` (fragment).
extern const std::string_view kNv12Glsl;

}  // namespace zinvo::shaders
