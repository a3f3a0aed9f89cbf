// The compositor's GLSL module texts (gpu_shaders.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zinvo::shaders {

// Module "layer": entries `vs` (vertex) and `fs` (fragment).
extern const std::string_view kLayerGlsl;
// The layer module's text for a variant key (layer_variant in
// gpu_compositor.hpp): the ZINVO_FX_* and ZINVO_SRC_KIND definitions, then
// kLayerGlsl.
std::string layer_module_text(std::uint32_t key);
// Module "nv12": entries `vs` (vertex), `fs_y` and `fs_uv` (fragment).
extern const std::string_view kNv12Glsl;

}  // namespace zinvo::shaders
