// The one GPU context of the editor's test program, made on first use and
// shared by every test that needs a device.
#pragma once

#include <stdexcept>

#include "zinvo/app/main.hpp"

namespace zinvo::test {

inline const GpuContext& shared_gpu() {
  static const GpuContext gpu = [] {
    auto init = init_gpu(gpu::Instance::create(), nullptr);
    if (!init) throw std::runtime_error(init.error());
    return init->gpu;
  }();
  return gpu;
}

}  // namespace zinvo::test
