// Helpers of the command tests: running zinvo_cli and making y4m clips.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo::cli_test {

inline zinvo::testing::ProcessResult run_cli(std::vector<std::string> args,
                                             std::vector<std::string> env = {}) {
  args.insert(args.begin(), ZINVO_CLI_PATH);
  return zinvo::testing::run_process(args, {}, env);
}

// A y4m clip of `frames` frames with a moving gradient; `colourspace` is the
// C token's value ("420jpeg", "422p10", ...). Samples stay within the depth.
inline std::string make_y4m(unsigned w, unsigned h, int frames, const std::string& colourspace,
                            const std::string& rate = "25:1") {
  const bool deep = colourspace.find("p10") != std::string::npos;
  const bool c444 = colourspace.rfind("444", 0) == 0, c422 = colourspace.rfind("422", 0) == 0;
  const unsigned cw = c444 ? w : (w + 1) / 2, ch = (c444 || c422) ? h : (h + 1) / 2;
  std::string out = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F" + rate +
                    " Ip A1:1 C" + colourspace + "\n";
  const unsigned max = deep ? 1023 : 255;
  for (int f = 0; f < frames; ++f) {
    out += "FRAME\n";
    for (int p = 0; p < 3; ++p) {
      const unsigned pw = p ? cw : w, ph = p ? ch : h;
      for (unsigned y = 0; y < ph; ++y)
        for (unsigned x = 0; x < pw; ++x) {
          unsigned v =
              (x * 7 + y * 3 + static_cast<unsigned>(f) * 11 + p * 50 + (x * y) % 13) % (max + 1);
          out += static_cast<char>(v & 0xff);
          if (deep) out += static_cast<char>(v >> 8);
        }
    }
  }
  return out;
}

// Copies a container with the unit data of every coded frame overwritten by
// 0xff bytes (headers and offset tables kept): frames no decoder accepts.
inline void write_undecodable_copy(const std::string& from, const std::string& to) {
  std::string bytes = zinvo::testing::read_file(from);
  auto reader = zinvo::ContainerReader::open(from);
  if (reader)
    for (std::uint64_t i = 0; i < (*reader)->frame_index().size(); ++i) {
      const zinvo::FrameEntry e = (*reader)->frame_index()[i];
      auto header = zinvo::FrameHeader::parse((*reader)->frame(i).value());
      if (!header) continue;
      for (std::uint64_t k = zinvo::frame::table_end(*header); k < e.size; ++k)
        bytes[e.offset + k] = '\xff';
    }
  zinvo::testing::write_file(to, bytes);
}

// The names in `dir`, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace zinvo::cli_test
