// The in-process source reader: decodes a file with FFmpeg's libraries
// (libavformat, libavcodec, libswscale, libswresample), through a hardware
// decoding device when one opens and in software otherwise. It delivers NV12
// (P010 for 10-bit HEVC Main 10) at the display size (square pixels, turned
// as the display matrix says, interlaced streams deinterlaced) rounded to
// even numbers, and 32-bit float audio at 48 kHz: stereo for up to two
// channels, the file's own layout for more (the ingest folds it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/geometry.hpp"
#include "zinvo/media/source.hpp"

struct AVFormatContext;

namespace zinvo {

// Once per process: quiets libav's own logging, which would otherwise write
// to standard error. Every open of a reader or writer calls it first.
MediaResult<void> mf_startup();

// A failed libav call as an error: "{step}: {libav's message for code}".
MediaError mf_error(std::string_view step, int code);

// The frame rate a video stream reports (libav's guess, num/den). libav
// reports an unknown rate as 0/0: that gives 30/1. A reported rate has each
// part raised to at least 1 (0/1 gives 1/1, 25/0 gives 25/1).
struct VideoRate {
  std::uint32_t num = 30, den = 1;
  friend bool operator==(const VideoRate&, const VideoRate&) = default;
};
inline VideoRate mf_frame_rate(int num, int den) {
  if (num == 0 && den == 0) return {};
  return {static_cast<std::uint32_t>(num > 1 ? num : 1),
          static_cast<std::uint32_t>(den > 1 ? den : 1)};
}

// The output format a hardware decoder picks among the pixel formats libav
// offers (`hardware[i]` tells whether `offered[i]` is a hardware surface
// format): the device's format `want` when offered, otherwise the first
// software format, decoded in software although a device is open. `hardware`
// in the result is true only for the device's format; format -1 is none.
struct DecoderFormat {
  int format = -1;
  bool hardware = false;
};
DecoderFormat mf_pick_decoder_format(std::span<const int> offered,
                                     const std::vector<bool>& hardware, int want);

// An opened demuxer of one file, with its streams probed.
// The window a file's streams are probed within: the default one, widened
// when it leaves a stream without its parameters (see mf_open_reader); or
// one already settled for the file by an earlier open, so that its later
// opens probe it no further than needed.
enum class ProbeWindow : std::uint8_t { Widened, Default, Wide };

class MfReader {
 public:
  MfReader() = default;
  explicit MfReader(AVFormatContext* fmt, ProbeWindow window = ProbeWindow::Default)
      : fmt_(fmt), window_(window) {}
  MfReader(MfReader&& o) noexcept : fmt_(o.fmt_), window_(o.window_) { o.fmt_ = nullptr; }
  MfReader& operator=(MfReader&& o) noexcept;
  MfReader(const MfReader&) = delete;
  MfReader& operator=(const MfReader&) = delete;
  ~MfReader();
  AVFormatContext* get() const { return fmt_; }
  // The window its streams were probed within, Default or Wide: Wide only
  // where that found what the default one did not (see mf_open_reader).
  ProbeWindow probe_window() const { return window_; }

 private:
  AVFormatContext* fmt_ = nullptr;
  ProbeWindow window_ = ProbeWindow::Default;
};

// Opens `path` as a local file only (no other protocol, also not for files
// that a playlist names) and reads its stream information. When that
// probe leaves the first audio stream without a sample rate, or the first
// video stream without a picture size or sample format (its first packet
// may lie past the probe's default window), the file is opened and probed
// again within a wider window, a bounded one, which is kept when it finds
// what the first probe did not. A `window` an earlier open settled
// (MfReader::probe_window) probes within it alone. Failures use the step
// "open".
MediaResult<MfReader> mf_open_reader(const std::filesystem::path& path,
                                     ProbeWindow window = ProbeWindow::Widened);

class MfSource final : public MediaSource {
 public:
  // Probes the file, tries a hardware decoder for its first video stream and
  // falls back to software. Fails with "unsupported: no audio or video
  // stream", "unsupported: decoder cannot output NV12" or "{step}: {message}".
  static MediaResult<std::unique_ptr<MfSource>> open(const std::filesystem::path& path);
  ~MfSource() override;

  const Probe& probe() const override;
  MediaResult<bool> next_frame(VideoFrame& frame) override;
  MediaResult<std::optional<double>> read_audio(std::vector<float>& out) override;
  const StereoFold* audio_fold() const override;
  // What the video stream's pictures are corrected for (deinterlacing,
  // square pixels, the display turn); a plain stream's pictures pass as
  // decoded.
  const PictureGeometry& geometry() const;
  // The colour conversion to BT.709 its first pictures pass through (None
  // for a BT.709 stream, whose pictures pass as decoded); later pictures
  // that state another colour are converted by their own.
  ColorConversion color_conversion() const;
  bool ended_early() const override;

  struct Impl;

 private:
  explicit MfSource(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zinvo
