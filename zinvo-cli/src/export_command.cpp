// The export command: one container re-encoded into an MP4 file. Every coded
// frame is decoded at full size, handed to the MP4 sink as NV12 and followed
// by the container's audio up to the start of the next picture; decode and
// encode are timed apart. 4:2:2 and 4:4:4 pictures are subsampled to the
// encoder's 4:2:0 first. The samples are not converted: the MP4 file says
// the container's matrix, primaries, transfer and range.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "export_rate.hpp"
#include "stop.hpp"
#include "text.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/engine/export_job.hpp"
#include "zinvo/media/av_api.hpp"
#include "zinvo/media/mf.hpp"
#include "zinvo/media/mf_sink.hpp"

namespace {
// The libav functions; mf_startup loads them.
const zinvo::av::Api& lav = zinvo::av::api();
}  // namespace

namespace zinvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// round(x) with halves away from zero as an unsigned count: negative gives
// 0, too large (or not a number) the largest count.
std::uint64_t round_count(double x) {
  const double r = std::round(x);
  if (r <= 0) return 0;
  if (!(r < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

struct SwsFree {
  void operator()(SwsContext* c) const { lav.sws_freeContext(c); }
};

// Decoded pictures as NV12. A 4:2:0 picture keeps its luma plane and has its
// chroma planes interleaved; 4:2:2 and 4:4:4 pictures are subsampled by
// libswscale, staying in the container's matrix and sample range (the
// samples are not converted, only their chroma resolution).
class Nv12Pictures {
 public:
  static std::expected<Nv12Pictures, std::string> create(const ContainerVideo& v) {
    Nv12Pictures out;
    out.width_ = v.width, out.height_ = v.height;
    if (v.chroma == Chroma::C420) return out;
    const int w = static_cast<int>(v.width), h = static_cast<int>(v.height);
    if (auto ok = mf_startup(); !ok) return std::unexpected(ok.error().message());
    const AVPixelFormat from = v.chroma == Chroma::C422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV444P;
    out.sws_.reset(lav.sws_getContext(w, h, from, w, h, AV_PIX_FMT_NV12, SWS_BICUBIC, nullptr,
                                      nullptr, nullptr));
    if (!out.sws_) return std::unexpected(std::string("unsupported: chroma conversion"));
    const int* table = lav.sws_getCoefficients(v.color.matrix);
    const int range = v.color.full_range ? 1 : 0;
    lav.sws_setColorspaceDetails(out.sws_.get(), table, range, table, range, 0, 1 << 16, 1 << 16);
    return out;
  }

  // The luma plane and the interleaved CbCr plane of `pic`, `width` bytes a row.
  std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> convert(const PlanarFrame& pic) {
    const std::size_t w = width_, h = height_, ch = (h + 1) / 2;
    uv_.resize((w + 1) / 2 * 2 * ch);
    if (!sws_) {
      // NV12's chroma plane: Cb and Cr interleaved, Cb first.
      const std::size_t pairs = std::min({uv_.size() / 2, pic.planes[1].size(), pic.planes[2].size()});
      for (std::size_t k = 0; k < pairs; ++k) {
        uv_[2 * k] = pic.planes[1][k];
        uv_[2 * k + 1] = pic.planes[2][k];
      }
      return {pic.planes[0], uv_};
    }
    y_.resize(w * h);
    const std::uint8_t* src[4] = {pic.planes[0].data(), pic.planes[1].data(), pic.planes[2].data(), nullptr};
    const int src_stride[4] = {static_cast<int>(pic.plane_sizes[0].first),
                               static_cast<int>(pic.plane_sizes[1].first),
                               static_cast<int>(pic.plane_sizes[2].first), 0};
    std::uint8_t* dst[4] = {y_.data(), uv_.data(), nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(w), static_cast<int>(w), 0, 0};
    lav.sws_scale(sws_.get(), src, src_stride, 0, static_cast<int>(h), dst, dst_stride);
    return {y_, uv_};
  }

 private:
  std::size_t width_ = 0, height_ = 0;
  std::unique_ptr<SwsContext, SwsFree> sws_;
  std::vector<std::uint8_t> y_, uv_;
};

Outcome run_export(const CliSettings& s) {
  if (s.positional.size() < 2) print_usage_and_exit();
  const std::string& in_path = s.positional[0];
  const std::string& out_path = s.positional[1];
  auto reader = ContainerReader::open(in_path);
  if (!reader) return std::unexpected(reader.error().message());
  const ContainerReader& container = **reader;
  const ContainerMeta& meta = container.meta();
  if (!meta.video) return std::unexpected(std::string("no video"));
  const ContainerVideo& v = *meta.video;
  // Each picture is followed by fps_den / fps_num seconds of audio: a rate
  // the encoder cannot take, or frames of more than 10 s, is refused before
  // any file is made.
  if (!export_frame_rate_ok(v.fps_num, v.fps_den))
    return std::unexpected(std::string("unsupported: frame rate"));

  const ExportRate rate = export_bitrate(v.width, v.height, v.fps_num, v.fps_den, s.mbps);
  ExportSettings settings;
  settings.width = v.width;
  settings.height = v.height;
  settings.fps_num = v.fps_num;
  settings.fps_den = v.fps_den;
  settings.bitrate = rate.stored;
  settings.audio_bitrate = meta.audio ? 192000 : 0;
  settings.codec = s.codec;
  settings.ten_bit = false;
  // The samples go to the encoder as the container holds them, so the file
  // is tagged with the container's own colour description.
  settings.color = v.color;
  auto pictures = Nv12Pictures::create(v);
  if (!pictures) return std::unexpected(pictures.error());
  auto sink = MfSink::create(out_path, settings);
  if (!sink) return std::unexpected(sink.error().message());

  const auto index = container.frame_index();
  std::printf("exporting %llu frames with %s at %s Mbit/s\n", static_cast<unsigned long long>(index.size()),
              (*sink)->description().c_str(), fixed(rate.bits / 1e6, 1).c_str());

  const auto start = Clock::now();
  PlanarFrame pic = PlanarFrame::create(FrameFormat{v.width, v.height, v.depth, v.chroma}, 0);
  std::vector<float> audio;
  std::uint64_t written = 0;  // audio sample frames handed to the sink
  double decode_sum = 0, encode_sum = 0;
  // Audio sample frames per picture at 48 kHz.
  const double per_frame = static_cast<double>(v.fps_den) * 48000.0 / static_cast<double>(v.fps_num);
  for (std::uint64_t i = 0; i < index.size(); ++i) {
    // Stopped by a signal: the unfinished sink removes its staged file.
    if (stop_requested()) return std::unexpected(std::string("export cancelled"));
    const auto t0 = Clock::now();
    auto bytes = container.frame(i);
    if (!bytes) return std::unexpected(CodecError::truncated().message());
    // The encoder was opened for the container's picture size.
    if (auto h = check_frame_header(*bytes, v); !h) return std::unexpected(h.error().message());
    if (auto ok = pic.decode(*bytes, 0); !ok) return std::unexpected(ok.error().message());
    const auto [luma, chroma] = pictures->convert(pic);
    decode_sum += seconds_since(t0);

    const auto t1 = Clock::now();
    if (auto ok = (*sink)->write_video(luma, chroma, pic.width); !ok)
      return std::unexpected(ok.error().message());
    if (meta.audio) {
      // The audio of picture i ends where picture i + 1 begins, so rounding
      // never accumulates.
      const std::uint64_t target = round_count(static_cast<double>(i + 1) * per_frame);
      audio.assign(2 * (target - written), 0.0f);
      container.read_audio(written, audio);
      if (auto ok = (*sink)->write_audio(audio); !ok) return std::unexpected(ok.error().message());
      written = target;
    }
    encode_sum += seconds_since(t1);
  }
  if (auto ok = (*sink)->finish(); !ok) return std::unexpected(ok.error().message());

  const double seconds = seconds_since(start);
  const double n = static_cast<double>(index.empty() ? 1 : index.size());
  std::printf("done in %ss (%s fps): ZNV1 decode %s ms/frame, encoder %s ms/frame\n", fixed(seconds, 2).c_str(),
              fixed(n / seconds, 0).c_str(), fixed(decode_sum * 1000 / n, 2).c_str(),
              fixed(encode_sum * 1000 / n, 2).c_str());
  return {};
}

}  // namespace

CommandFn export_command() { return run_export; }

}  // namespace zinvo::cli
