// What every decoder of outside media shares: the stream description (Probe),
// the reusable picture buffer (VideoFrame), the error value (MediaError), the
// rule for which inputs are opened, and the MediaSource interface through
// which the ingest pulls pictures and audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "zinvo/codec/color.hpp"
#include "zinvo/codec/error.hpp"
#include "zinvo/media/channels.hpp"

namespace zinvo {

struct StereoFold;  // audio.hpp

// The colour description a source reports when the file says nothing:
// BT.709 matrix, primaries and transfer, limited range.
inline constexpr ColorInfo kDefaultColor{1, 1, 1, false};

// The video stream a source delivers (after the source's own conversion).
struct VideoProbe {
  std::uint32_t width = 0;   // luma samples
  std::uint32_t height = 0;  // luma samples
  std::uint32_t fps_num = 0;
  std::uint32_t fps_den = 0;
  std::uint8_t depth = 8;  // bits per delivered sample: 8 or 10
  ColorInfo color = kDefaultColor;
  bool hardware = false;  // pictures come from a hardware decoding device

  friend bool operator==(const VideoProbe&, const VideoProbe&) = default;
};

// The audio a source delivers.
struct AudioProbe {
  std::uint32_t rate = 0;      // samples per second per channel
  std::uint16_t channels = 0;  // interleaved channel count
  // The named position of each channel, in delivery order, beyond two
  // channels: the file's own, or for channels in no named order those of
  // libavutil's default layout for their count (what ffmpeg assumes); empty
  // when the count has none (the fold to stereo then goes by the channel
  // count) and for the stereo sources make of fewer.
  std::vector<ChannelPosition> positions{};

  friend bool operator==(const AudioProbe&, const AudioProbe&) = default;
};

// Computed once when a source opens; at least one of video and audio is set.
struct Probe {
  std::optional<VideoProbe> video;
  std::optional<AudioProbe> audio;
  double duration = 0.0;         // seconds; 0 when the source does not say
  std::string_view backend;      // "Media Foundation" or "ffmpeg" (static text)

  friend bool operator==(const Probe&, const Probe&) = default;
};

inline constexpr std::string_view kBackendMf = "Media Foundation";
inline constexpr std::string_view kBackendFfmpeg = "ffmpeg";

// How a VideoFrame's lists hold the picture.
enum class PixelLayout : std::uint8_t {
  Nv12 = 0,      // y: w*h bytes; u: floor(h/2) rows of w bytes, Cb Cr interleaved
  P010 = 1,      // y_wide, u_wide as Nv12, 16-bit words, 10 bits in the high bits
  Planar8 = 2,   // y, u, v: w*h, cw*ch, cw*ch bytes
  Planar16 = 3,  // y_wide, u_wide, v_wide as Planar8, values in the low bits
};

// Bits per sample each layout implies.
constexpr std::uint8_t layout_depth(PixelLayout l) {
  return (l == PixelLayout::P010 || l == PixelLayout::Planar16) ? 10 : 8;
}

// A picture buffer the consumer allocates once and the source refills. A
// source resizes exactly the lists its layout names and leaves the others
// untouched (they may hold stale data from an earlier layout).
struct VideoFrame {
  std::vector<std::uint8_t> y, u, v;
  std::vector<std::uint16_t> y_wide, u_wide, v_wide;
  double time = 0.0;  // presentation time in seconds on the source's time line
  std::size_t stride_y = 0, stride_u = 0, stride_v = 0;  // in samples of each list
  std::uint32_t width = 0, height = 0;                   // luma samples
  PixelLayout layout = PixelLayout::Nv12;
};

// The error value of the media code. Its text is what leaves the subsystem.
class MediaError {
 public:
  enum class Kind : std::uint8_t { Io, Codec, Msg, Unsupported };

  static MediaError io(std::error_code ec) { return MediaError(Payload{std::in_place_index<0>, ec}); }
  static MediaError from_errno(int err) { return io({err, std::generic_category()}); }
  static MediaError codec(CodecError e) { return MediaError(Payload{std::in_place_index<1>, std::move(e)}); }
  static MediaError msg(std::string text) { return MediaError(Payload{std::in_place_index<2>, std::move(text)}); }
  static MediaError unsupported(std::string text) {
    return MediaError(Payload{std::in_place_index<3>, std::move(text)});
  }
  // Codec and container errors convert wherever they pass through.
  MediaError(CodecError e) : MediaError(codec(std::move(e))) {}  // NOLINT: implicit on purpose

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  // Io: the error's own text; Codec: the CodecError's text; Msg: the text;
  // Unsupported: "unsupported: {}".
  std::string message() const;
  // The operating-system error of an Io error (empty for the other kinds).
  std::error_code io_code() const;

  friend std::ostream& operator<<(std::ostream& os, const MediaError& e) { return os << e.message(); }

 private:
  using Payload = std::variant<std::error_code, CodecError, std::string, std::string>;
  explicit MediaError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

template <class T>
using MediaResult = std::expected<T, MediaError>;

// Media inputs are regular files (links followed): a name that is there but
// is none (a FIFO, a device, a socket) is refused at once with Unsupported
// "not a regular file", before a decoder or a child opens it and waits on
// it. The opening never waits itself. Other failures (a missing file, a
// folder) pass, left to the decoder, which reports them in its own words.
MediaResult<void> check_media_input(const std::filesystem::path& path);

// A decoder of one source file. Opening is each source's own `open`; a source
// is used by one thread at a time and may move between threads. Destroying it
// releases everything it started (decoder objects, child processes).
class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // The stream description, fixed since opening.
  virtual const Probe& probe() const = 0;
  // Fills `frame` with the next picture in presentation order and returns
  // true; false when there are no more pictures (at once without video).
  virtual MediaResult<bool> next_frame(VideoFrame& frame) = 0;
  // Appends the next block of interleaved samples (channels and rate as in
  // probe().audio) to `out` without clearing it and returns the time in
  // seconds of the block's first sample frame; nullopt at the end of the
  // audio or without audio (nothing appended then).
  virtual MediaResult<std::optional<double>> read_audio(std::vector<float>& out) = 0;
  // How the block that read_audio appended last folds to stereo when that
  // is not by the stream's layout: a block in another layout (a stereo
  // advert in a 5.1 programme), which the source delivers mapped into the
  // stream's, folds by its own (StereoFold::make_mapped). Null: by the
  // stream's layout (probe().audio).
  virtual const StereoFold* audio_fold() const { return nullptr; }
  // True once a stream ended at damage in the file rather than at its end
  // (a recording cut short): what came before the damage was delivered and
  // the rest is lost. False for sources that cannot tell.
  virtual bool ended_early() const { return false; }
};

}  // namespace zinvo
