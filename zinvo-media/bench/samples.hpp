// Sample files for the media benchmarks: a temporary folder removed at exit,
// ffmpeg's moving test pattern as raw NV12 frames, and a lossless container
// of exactly those frames.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"

namespace zinvo::bench {

// A new temporary folder, removed with everything in it when the program
// exits. Called once per program.
inline std::filesystem::path temp_root() {
  std::string dir = (std::filesystem::temp_directory_path() / "zinvo-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  static const std::filesystem::path root = dir;
  std::atexit([] { std::filesystem::remove_all(root); });
  return root;
}

// `frames` frames of ffmpeg's testsrc2 pattern at w x h and `fps`, written to
// `path` as raw NV12 and mapped.
inline MappedFile testsrc_nv12(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h,
                               std::uint32_t fps, std::uint32_t frames) {
  const std::string pattern = "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=" + std::to_string(fps);
  if (run({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           pattern, "-frames:v", std::to_string(frames), "-pix_fmt", "nv12", "-f", "rawvideo",
           path.string()}) != 0)
    std::abort();
  auto map = MappedFile::open(path);
  if (!map || map->bytes().size() != std::size_t{w} * h * 3 / 2 * frames) std::abort();
  return std::move(*map);
}

// A lossless 8-bit 4:2:0 container at `fps` of the NV12 frames in `raw`.
inline void write_lossless_container(const MappedFile& raw, const std::filesystem::path& path,
                                     std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  const std::size_t frame_bytes = std::size_t{w} * h * 3 / 2;
  ContainerMeta meta;
  ContainerVideo v;
  v.width = w, v.height = h, v.fps_num = fps, v.fps_den = 1, v.depth = 8, v.chroma = Chroma::C420;
  v.color = ColorInfo{1, 1, 1, false};
  meta.video = v;
  auto writer = ContainerWriter::create(path, meta);
  auto params = CodecParams::create(FrameFormat{w, h, 8, Chroma::C420}, Quality::lossless());
  if (!writer || !params) std::abort();
  std::vector<std::uint8_t> coded;
  for (std::size_t at = 0; at + frame_bytes <= raw.bytes().size(); at += frame_bytes) {
    const auto frame = raw.bytes().subspan(at, frame_bytes);
    const SourcePlanes src(SourcePlanes::Nv12{frame.first(std::size_t{w} * h),
                                              frame.subspan(std::size_t{w} * h), w, w});
    if (!frame::encode_frame(*params, src, coded) || !writer->add_frame(coded)) std::abort();
  }
  if (!writer->finish()) std::abort();
}

}  // namespace zinvo::bench
