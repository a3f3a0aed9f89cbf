// The in-process source reader over libavformat and libavcodec. One demuxer
// feeds the video decoder, a second one the audio decoder, so that the two
// streams advance independently (the ingest reads all video, then all audio).
#include "zinvo/media/mf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "picture_filter.hpp"
#include "probe_window.hpp"
#include "stamp_runs.hpp"
#include "stream_end.hpp"
#include "zinvo/media/audio.hpp"
#include "zinvo/media/av_api.hpp"
#include "zinvo/media/color_conversion.hpp"
#include "zinvo/media/geometry.hpp"
#include "zinvo/media/ingest.hpp"

namespace {
// The libav functions; mf_startup loads them.
const zinvo::av::Api& lav = zinvo::av::api();
}  // namespace

namespace zinvo {

// ---------------------------------------------------------------- start-up and errors

MediaResult<void> mf_startup() {
  if (auto ok = av::load(); !ok) return std::unexpected(MediaError::msg(ok.error()));
  return {};
}

MediaError mf_error(std::string_view step, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (mf_startup()) {
    lav.av_strerror(code, text, sizeof text);
  } else {
    std::snprintf(text, sizeof text, "error %d", code);
  }
  return MediaError::msg(std::string(step) + ": " + text);
}

MfReader& MfReader::operator=(MfReader&& o) noexcept {
  if (this != &o) {
    if (fmt_) lav.avformat_close_input(&fmt_);
    fmt_ = o.fmt_;
    window_ = o.window_;
    o.fmt_ = nullptr;
  }
  return *this;
}

MfReader::~MfReader() {
  if (fmt_) lav.avformat_close_input(&fmt_);
}

namespace {

// What the probe left unknown of the streams the source reads: the first
// audio stream's sample rate, the first video stream's (not cover art)
// picture size or sample format. Such a stream's first packet may lie past
// the probe's window, or it carries none (see first_stream): a wider probe
// tells which.
struct Missing {
  bool rate = false, size = false;
};
Missing missing_parameters(const AVFormatContext* fmt) {
  Missing m;
  bool audio = false, video = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && !audio) {
      audio = true;
      m.rate = par->sample_rate <= 0;
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO && !video && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video = true;
      m.size = par->width <= 0 || par->height <= 0 || par->format < 0;
    }
  }
  return m;
}

MediaResult<MfReader> open_probed(const std::string& url, bool wide) {
  AVDictionary* opts = nullptr;
  lav.av_dict_set(&opts, "protocol_whitelist", "file", 0);
  if (wide) {
    lav.av_dict_set(&opts, "probesize", std::to_string(kWideProbeBytes).c_str(), 0);
    lav.av_dict_set(&opts, "analyzeduration", std::to_string(kWideProbeMicroseconds).c_str(), 0);
  }
  AVFormatContext* fmt = nullptr;
  const int rc = lav.avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
  lav.av_dict_free(&opts);
  if (rc < 0) return std::unexpected(mf_error("open", rc));
  MfReader reader(fmt, wide ? ProbeWindow::Wide : ProbeWindow::Default);
  if (const int r = lav.avformat_find_stream_info(fmt, nullptr); r < 0)
    return std::unexpected(mf_error("open", r));
  return reader;
}

}  // namespace

MediaResult<MfReader> mf_open_reader(const std::filesystem::path& path, ProbeWindow window) {
  // "file:" keeps a name such as "http:x" or "concat:a|b" a plain file name;
  // the whitelist stops playlists inside the file from opening anything else.
  if (auto ok = mf_startup(); !ok) return std::unexpected(ok.error());
  if (auto ok = check_media_input(path); !ok) return std::unexpected(ok.error());
  const std::string url = "file:" + path.string();
  auto reader = open_probed(url, window == ProbeWindow::Wide);
  if (!reader || window != ProbeWindow::Widened) return reader;
  const Missing first = missing_parameters(reader->get());
  if (!first.rate && !first.size) return reader;
  // Probed again, within the wider window. The first probe's reading stands
  // where that one finds nothing more (a track that carries no packet, or
  // an open that fails), so that the file's later opens take the default
  // window alone.
  auto wide = open_probed(url, true);
  if (!wide) return reader;
  const Missing then = missing_parameters(wide->get());
  return (first.rate && !then.rate) || (first.size && !then.size) ? std::move(wide) : std::move(reader);
}

// ---------------------------------------------------------------- helpers

namespace {

struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { lav.avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { lav.av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { lav.av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { lav.sws_freeContext(s); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { lav.swr_free(&s); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { lav.av_buffer_unref(&b); }
};
using CodecCtx = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

int first_stream(AVFormatContext* fmt, AVMediaType type) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != type) continue;
    // Cover art is a picture attached to audio, not a video stream.
    if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    // A track named in a transport stream's programme table that never
    // carries a packet has no sample rate (nothing was decoded of it, also
    // within the wider probe mf_open_reader makes then): the first audio
    // stream that carries sound is read, as ffmpeg reads it. A track whose
    // header claims no channels states its rate and is kept, so that the
    // sound it loses is said.
    if (type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate <= 0) continue;
    return static_cast<int>(i);
  }
  return -1;
}

// Only the chosen stream is demuxed; the others are skipped at the source.
void keep_only(AVFormatContext* fmt, int index) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool stamps_may_restart(const AVFormatContext* fmt) {
  return fmt->iformat && (fmt->iformat->flags & AVFMT_TS_DISCONT);
}

// Samples a packet tells the decoder to drop from its start (Opus's
// pre-skip, on the first packet of each link of a chained Ogg file whose
// links have serial numbers of their own), in the stream's time base: its
// sound starts that much after its stamp.
std::int64_t skipped_at_start(const AVPacket* p, const AVStream* st) {
  std::size_t size = 0;
  const std::uint8_t* side = lav.av_packet_get_side_data(p, AV_PKT_DATA_SKIP_SAMPLES, &size);
  const int rate = st->codecpar->sample_rate;
  if (!side || size < 4 || rate <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0) return 0;
  const std::uint32_t samples = std::uint32_t{side[0]} | std::uint32_t{side[1]} << 8 |
                                std::uint32_t{side[2]} << 16 | std::uint32_t{side[3]} << 24;
  if (samples > (1u << 24)) return 0;  // no block is that long: damage
  const __int128 ticks = static_cast<__int128>(samples) * st->time_base.den;
  return static_cast<std::int64_t>(ticks / (static_cast<__int128>(rate) * st->time_base.num));
}

// Moves a packet of the chosen stream `index` into the run of stamps it
// continues (see StampRuns). A packet whose first samples the decoder drops
// takes its place in the run from its first sample kept, so that a link
// of a chained file follows the one before where its sound starts.
void follow_runs(StampRuns& runs, const AVFormatContext* fmt, int index, AVPacket* p) {
  if (p->stream_index != index || index < 0 || index >= static_cast<int>(fmt->nb_streams)) return;
  const AVStream* st = fmt->streams[p->stream_index];
  const AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) return;
  std::int64_t skip = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? skipped_at_start(p, st) : 0;
  if (p->dts != AV_NOPTS_VALUE && p->dts > INT64_MAX - skip) skip = 0;
  // a x num / den, rounded to the nearest, in 128 bits (stamps are bounded
  // by 2^63, the time base's parts by 2^31).
  const auto scale = [](std::int64_t a, std::int64_t num, std::int64_t den) {
    const __int128 x = static_cast<__int128>(a) * num;
    const __int128 q = (x >= 0 ? x + den / 2 : x - den / 2) / den;
    return q > INT64_MAX / 2 ? INT64_MAX / 2 : q < INT64_MIN / 2 ? INT64_MIN / 2
                                                                  : static_cast<std::int64_t>(q);
  };
  const std::int64_t tb_num = std::int64_t{tb.num} * 1000000, tb_den = tb.den;
  const std::int64_t dts =
      p->dts == AV_NOPTS_VALUE ? StampRuns::kNone : scale(p->dts + skip, tb_num, tb_den);
  const std::int64_t kept = p->duration > skip ? p->duration - skip : 0;
  const std::int64_t shift = runs.shift(dts, scale(kept, tb_num, tb_den));
  if (shift == 0) return;
  const std::int64_t by = scale(shift, tb_den, tb_num);
  if (p->dts != AV_NOPTS_VALUE) p->dts += by;
  if (p->pts != AV_NOPTS_VALUE) p->pts += by;
}

// Whether a packet of an Opus stream is one of its headers (RFC 7845's
// "OpusHead" and "OpusTags"). The Ogg demuxer hands on the headers of a
// chained file's later links as packets when the links share a serial
// number (one recording joined to itself), each stamped with the 960 ms
// that its first bytes would mean as sound; their stamps would move the
// next link that far on, a gap the converter fills with silence. A header
// is never sound (an Opus packet lasts at most 120 ms), so it is left out
// before its stamps count.
bool opus_header(const AVCodecParameters* par, const AVPacket* p) {
  return par->codec_id == AV_CODEC_ID_OPUS && p->data && p->size >= 8 &&
         (std::memcmp(p->data, "OpusHead", 8) == 0 || std::memcmp(p->data, "OpusTags", 8) == 0);
}

// Whether a packet of a Vorbis stream is one of its three headers (an odd
// type byte, then "vorbis"; sound packets start with an even one). The
// Ogg demuxer hands them on for a chained file's later links that share a
// serial number, stamped with the link's end and then 0: the decoder reads
// them (a link may bring a setup of its own), but their stamps would start
// the link's run there, and its first block, stamped a little before 0,
// would then overlap the link before by that much at every join.
bool vorbis_header(const AVCodecParameters* par, const AVPacket* p) {
  return par->codec_id == AV_CODEC_ID_VORBIS && p->data && p->size >= 7 && (p->data[0] & 1) &&
         std::memcmp(p->data + 1, "vorbis", 6) == 0;
}

// The "J" formats only say full range; the samples are the plain ones.
AVPixelFormat unjpeg(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P:
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      return AV_PIX_FMT_YUV411P;
    default:
      return f;
  }
}

bool is_rgb(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = lav.av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

DecoderFormat mf_pick_decoder_format(std::span<const int> offered,
                                     const std::vector<bool>& hardware, int want) {
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (offered[i] == want) return {want, true};
  // The device cannot decode this stream: the first software format.
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (!hardware[i]) return {offered[i], false};
  return {-1, false};  // AV_PIX_FMT_NONE
}

namespace {

bool is_hw(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = lav.av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// What the hardware decoder's get_format callback sees: the device's surface
// format, and whether the last call chose it (libav calls again with the
// hardware format removed when the device turns the stream down).
struct HwChoice {
  AVPixelFormat want = AV_PIX_FMT_NONE;
  bool asked = false;
  bool hardware = false;
};

AVPixelFormat pick_hw_format(AVCodecContext* ctx, const AVPixelFormat* offered) {
  auto* choice = static_cast<HwChoice*>(ctx->opaque);
  std::vector<int> formats;
  for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) formats.push_back(*f);
  std::vector<bool> hw;
  for (const int f : formats) hw.push_back(is_hw(static_cast<AVPixelFormat>(f)));
  const DecoderFormat pick = mf_pick_decoder_format(formats, hw, choice->want);
  choice->asked = true;
  choice->hardware = pick.hardware;
  return static_cast<AVPixelFormat>(pick.format);
}

MediaResult<CodecCtx> make_decoder(const AVStream* st, std::string_view step) {
  const AVCodec* codec = lav.avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return std::unexpected(mf_error(step, AVERROR_DECODER_NOT_FOUND));
  CodecCtx ctx(lav.avcodec_alloc_context3(codec));
  if (!ctx) return std::unexpected(mf_error(step, AVERROR(ENOMEM)));
  if (const int rc = lav.avcodec_parameters_to_context(ctx.get(), st->codecpar); rc < 0)
    return std::unexpected(mf_error(step, rc));
  ctx->pkt_timebase = st->time_base;
  return ctx;
}

// A hardware decoder for the stream, or nothing: every failure here is
// dropped and the caller decodes in software.
CodecCtx open_hw_decoder(const AVStream* st, HwChoice& choice) {
  const AVCodec* codec = lav.avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* cfg = lav.avcodec_get_hw_config(codec, i);
    if (!cfg) return nullptr;
    if (!(cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
    // VDPAU is skipped: its loader prints to standard error whenever the
    // display has no VDPAU driver, and VA-API serves the same hardware.
    if (cfg->device_type == AV_HWDEVICE_TYPE_VDPAU) continue;
    AVBufferRef* device = nullptr;
    if (lav.av_hwdevice_ctx_create(&device, cfg->device_type, nullptr, nullptr, 0) < 0) continue;
    std::unique_ptr<AVBufferRef, BufferUnref> hold(device);
    auto ctx = make_decoder(st, "select video");
    if (!ctx) continue;
    (*ctx)->hw_device_ctx = lav.av_buffer_ref(device);
    choice = HwChoice{cfg->pix_fmt};
    (*ctx)->opaque = &choice;
    (*ctx)->get_format = pick_hw_format;
    if (lav.avcodec_open2(ctx->get(), codec, nullptr) < 0) continue;
    return std::move(*ctx);
  }
}

// Feeds the first packets of the video stream to the decoder until it gives
// a picture, and returns that picture (null when none came): a stream whose
// first 64 packets give none is not read further, as that would otherwise
// cost a read of the whole file here. For a hardware decoder the picture
// also settles its output format (`HwChoice`). The decoder's own state is
// thrown away with the trial's pictures; the caller reads the stream again
// from its start.
FramePtr first_picture(AVFormatContext* fmt, int index, AVCodecContext* dec) {
  PacketPtr packet{lav.av_packet_alloc()};
  FramePtr frame{lav.av_frame_alloc()};
  if (!packet || !frame) return nullptr;
  const auto got = [&] { return lav.avcodec_receive_frame(dec, frame.get()) == 0; };
  bool have = false;
  for (int sent = 0; sent < 64 && !have;) {
    if (lav.av_read_frame(fmt, packet.get()) < 0) break;
    if (packet->stream_index == index) {
      ++sent;
      lav.avcodec_send_packet(dec, packet.get());
      have = got();
    }
    lav.av_packet_unref(packet.get());
  }
  if (!have) {
    // The end, or the bound: the pictures the decoder still holds (frame
    // threads keep one each).
    lav.avcodec_send_packet(dec, nullptr);
    have = got();
  }
  lav.avcodec_flush_buffers(dec);
  return have ? std::move(frame) : nullptr;
}

// The colour description a decoded picture states (code points 2 where it
// states none); whether it states its range is `range_stated`.
StreamColor color_of_picture(const AVFrame* f, bool& range_stated) {
  range_stated = f->color_range != AVCOL_RANGE_UNSPECIFIED;
  return {static_cast<std::uint8_t>(f->colorspace), static_cast<std::uint8_t>(f->color_primaries),
          static_cast<std::uint8_t>(f->color_trc), f->color_range == AVCOL_RANGE_JPEG};
}

double seconds(std::int64_t ts, AVRational tb) { return static_cast<double>(ts) * av_q2d(tb); }

// ---------------------------------------------------------------- picture geometry

// What the stream says of its pictures' shape: the sample aspect ratio (the
// container's, else the codec's), the field order and the display matrix.
PictureGeometry read_geometry(AVFormatContext* fmt, AVStream* st) {
  const AVRational sar = lav.av_guess_sample_aspect_ratio(fmt, st, nullptr);
  const AVFieldOrder order = st->codecpar->field_order;
  const bool interlaced =
      order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
  // TT and BT show the top field first (BT codes the bottom one first).
  const bool top_first = order == AV_FIELD_TT || order == AV_FIELD_BT;
  PictureGeometry g = geometry_from_stream(sar.num, sar.den, interlaced, top_first);
  std::size_t size = 0;
  const std::uint8_t* data = lav.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data && size >= 9 * sizeof(std::int32_t)) {
    std::array<std::int32_t, 9> m{};
    std::memcpy(m.data(), data, sizeof m);
    g.orientation = orientation_from_display_matrix(m);
  }
  return g;
}

// The filters the decoded pictures pass through: deinterlacing first (the
// fields are rows of the stored picture), then the colour conversion, then
// the turn. Empty for a plain stream and for one that only needs
// resampling (the picture conversion scales to the delivered size).
std::string picture_chain(const PictureGeometry& g, const std::string& color) {
  std::string chain = deinterlace_filter(g);
  for (const std::string& f : {color, orientation_filter(g.orientation)})
    if (!f.empty()) chain += (chain.empty() ? "" : ",") + f;
  return chain;
}

// Where the stream's probed length ends, in seconds from the file's start,
// when the file's headers state it (not an estimate from the bit rate or
// from the stamps at both ends), and whether that is the stream's own
// length: its own start and duration (FLAC's sample count), an AVI's count
// of its pictures, the sound of a WAV file's data chunk (`wav_seconds`,
// which ffmpeg's demuxer takes no further than the bytes there), else
// Matroska's DURATION tag of it, never past the file's own duration (a
// muxer may overstate a track's tag; the segment's duration is written once
// the file is whole); else the file's duration, not its own. 0 when not
// known, and for a stream whose header counts its packets (an MP4 track,
// whose index names each one: a last picture held long, an edit list).
struct ProbedEnd {
  double end = 0.0;
  bool own = false;
};
ProbedEnd probed_end(const AVFormatContext* fmt, const AVStream* st, double file_start,
                     std::optional<double> wav_seconds) {
  const double from =
      st->start_time != AV_NOPTS_VALUE ? seconds(st->start_time, st->time_base) - file_start : 0.0;
  if (wav_seconds && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return {from + *wav_seconds, true};
  if (fmt->iformat && std::string_view(fmt->iformat->name) == "avi" &&
      st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->nb_frames > 0)
    return {from + seconds(st->nb_frames, st->time_base), true};
  if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || st->nb_frames > 0)
    return {};
  const double file = fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0
                          ? duration_from_start(fmt->iformat ? fmt->iformat->name : "",
                                                static_cast<double>(fmt->duration) / AV_TIME_BASE, file_start)
                          : 0.0;
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    return {from + seconds(st->duration, st->time_base), true};
  if (const AVDictionaryEntry* tag = lav.av_dict_get(st->metadata, "DURATION", nullptr, 0))
    if (const auto end = tagged_end(tag->value, file_start, file)) return {*end, true};
  return {file, false};
}

}  // namespace

// Gaps in the audio time stamps up to this many seconds are filled by the
// converter; wider ones by the ingest, which writes silence a second at a
// time.
constexpr double kConverterGap = 10.0;

// ---------------------------------------------------------------- the source

struct MfSource::Impl {
  Probe probe;

  // Video: the probe's demuxer, kept as the video reader.
  MfReader video_reader;
  int video_index = -1;
  CodecCtx video_dec;
  HwChoice hw_choice;                   // read by the hardware decoder's format callback
  std::uint32_t width = 0, height = 0;  // delivered size, even
  bool ten_bit = false;                 // delivering P010
  bool rgb_source = false;              // samples are converted to BT.709 limited range
  std::unique_ptr<SwsContext, SwsFree> sws;
  FramePtr decoded{lav.av_frame_alloc()};
  FramePtr transferred{lav.av_frame_alloc()};
  PacketPtr packet{lav.av_packet_alloc()};
  double start = 0.0;  // the file's start time in seconds: time 0 of frames and audio
  bool video_flushing = false, video_done = false;
  // The stream's picture geometry and, when it needs filtering, the chain
  // the decoded pictures pass through before their conversion.
  PictureGeometry geometry;
  ColorConversion color_conversion = ColorConversion::None;  // of the first picture
  std::optional<PictureFilter> filter;
  FramePtr filtered{lav.av_frame_alloc()};
  bool filter_flushed = false;
  AVRational video_time_base{};  // of the decoded pictures' times

  // Colour, picture by picture: what the stream states, what a picture's
  // unstated code points are taken from (see unstated_color), whether its
  // samples are RGB, what the probe
  // says (from the first picture: every picture is delivered in it), and
  // the colour of the pictures the chain in use was made for. A picture
  // whose tags and size are its predecessor's keeps the chain at the cost
  // of one comparison; one of another colour waits in `held` while the old
  // chain gives its last pictures, then goes into the chain made for
  // `next_color`.
  struct Tags {
    int matrix = -1, primaries = -1, transfer = -1, range = -1, width = -1, height = -1;
    friend bool operator==(const Tags&, const Tags&) = default;
  };
  StreamColor stream_color, unstated;
  bool rgb = false;
  ColorInfo delivered = kDefaultColor;
  StreamColor color;
  Tags tags;
  StreamColor next_color;
  FramePtr held{lav.av_frame_alloc()};
  bool holding = false;

  // Audio: its own demuxer and decoder, converted to 48 kHz float (stereo
  // for up to two channels, the file's layout beyond).
  MfReader audio_reader;
  int audio_index = -1;
  CodecCtx audio_dec;
  std::unique_ptr<SwrContext, SwrFree> swr;
  int swr_rate = 0, swr_format = -1;
  AVChannelLayout swr_layout{};
  AVChannelLayout audio_out{};  // delivered layout: stereo, or the file's own beyond two channels
  std::vector<ChannelPosition> audio_positions;  // of the file's own layout's channels, when named
  // Beyond two delivered channels: the positions the converter maps into
  // (audio_out's) and those it takes the current converter's blocks in
  // (converter_positions). A block in a layout of its own (a stereo advert
  // in a 5.1 programme) is mapped into the delivered one and folds by its
  // own layout (block_fold; none: by the stream's), and the fold of the
  // samples read_audio appended last is `delivered_fold`.
  std::vector<ChannelPosition> out_positions, swr_positions;
  std::optional<StereoFold> block_fold;
  const StereoFold* delivered_fold = nullptr;
  // A block decoded and waiting in audio_frame while the converter of the
  // blocks before it, of another fold, gives its last samples on their own.
  bool audio_frame_held = false;
  // Ogg: the stamps count samples at the first link's rate (the demuxer's
  // time base is set from it), so those of a link of another rate are no
  // times; from the first such block on, every block follows on from the
  // one before it, as ffmpeg's decoding gives each link's samples end to
  // end.
  bool stamps_at_first_rate = false, audio_follows_on = false;
  int first_audio_rate = 0;
  FramePtr audio_frame{lav.av_frame_alloc()};
  PacketPtr audio_packet{lav.av_packet_alloc()};
  bool audio_flushing = false, audio_drained = false;
  std::optional<double> audio_t0;  // time of the first delivered sample frame
  // Where the blocks so far end on the stream's time line (seconds), and
  // the gaps in the time stamps wider than kConverterGap left out of the
  // converter's placement (stream time base units, and seconds): the
  // converter would fill such a gap with silence in one piece, memory for
  // all of it at once. The delivered block times keep them, and the ingest
  // fills them a second at a time, or refuses one past kMaxAudioLeadSeconds.
  std::optional<double> audio_end;
  std::int64_t audio_jump_ts = 0;
  double audio_jump = 0.0;
  std::uint64_t audio_frames = 0;  // 48 kHz frames delivered

  ~Impl() {
    lav.av_channel_layout_uninit(&swr_layout);
    lav.av_channel_layout_uninit(&audio_out);
  }

  MediaResult<void> convert_picture(const AVFrame* src, VideoFrame& out);
  StreamColor color_of(const AVFrame* f) const;
  MediaResult<bool> color_changes(const AVFrame* f);
  MediaResult<void> use_color(const StreamColor& c);
  MediaResult<void> filter_picture(AVFrame* decoded, std::int64_t ts);
  MediaResult<void> setup_swr(const AVFrame* f);
  MediaResult<void> choose_audio_layout(const AVCodecParameters* par);

  // What the read of a chosen stream has come to: its packets so far and
  // where the latest of them ends (seconds on the file's time line), where
  // its probed length ends (see probed_end; 0 when not known) and whether
  // that is its own, and the entries of the demuxer's index when the file
  // was opened.
  struct StreamRead {
    std::uint64_t packets = 0;
    double end = 0.0;
    double probed_end = 0.0;
    bool own_end = false;
    int indexed = 0;
    void open(const AVFormatContext* fmt, const AVStream* st, double file_start,
              std::optional<double> wav_seconds) {
      const ProbedEnd e = zinvo::probed_end(fmt, st, file_start, wav_seconds);
      probed_end = e.end;
      own_end = e.own;
      indexed = lav.avformat_index_get_entries_count(st);
    }
    void count(const AVPacket* p, const AVStream* st, double file_start) {
      ++packets;
      const std::int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (ts == AV_NOPTS_VALUE) return;
      end = std::max(end, seconds(ts, st->time_base) +
                              seconds(std::max<std::int64_t>(p->duration, 0), st->time_base) -
                              file_start);
    }
  };
  StreamRead video_read, audio_read;

  // Whether a failed read of the demuxer ends the stream `st` like the end
  // of the file: the end itself, and damage the demuxer cannot read past.
  // The pictures and sound before it are delivered, and `ended_early` says
  // that the rest is lost: after damage, and at an end that comes before
  // the packets the file's index names (as in a recording cut short whose
  // index was written first: an index the file states, whole once it is
  // open, not one the demuxer adds to as it reads, as FLV's and
  // Matroska's), or more than kEndTolerance before the stream's own probed
  // end (a Matroska, FLAC, AVI or WAV file cut short). A stream that only
  // the file's duration bounds is judged with the others (`ends`).
  bool end_at_damage(int code, const AVStream* st, const StreamRead& read) {
    if (code == AVERROR(EAGAIN) || code == AVERROR(ENOMEM) || code == AVERROR_EXIT) return false;
    const int indexed = lav.avformat_index_get_entries_count(st);
    const bool short_of_index =
        indexed > 0 && indexed == read.indexed && read.packets < static_cast<std::uint64_t>(indexed);
    const bool short_of_end =
        read.packets > 0 && read.probed_end > 0.0 && read.end < read.probed_end - kEndTolerance;
    if (code != AVERROR_EOF || short_of_index || (short_of_end && read.own_end)) ended_early = true;
    if (read.packets > 0) ends.ended(read.end, file_end, !read.own_end && read.probed_end > 0.0);
    return true;
  }
  bool ended_early = false;
  // The file's stated duration (seconds; 0 when only estimated), and how
  // its streams' reads ended against it.
  double file_end = 0.0;
  StreamEnds ends;
  // Stamps that may start again part way (transport streams): each stream
  // follows its runs, and both take the same shift at a join.
  bool follow_stamp_runs = false;
  StampJoins stamp_joins;
  StampRuns video_runs{&stamp_joins}, audio_runs{&stamp_joins};
  void place_audio_frame(const AVFrame* f, AVRational time_base);
};

MfSource::MfSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MfSource::~MfSource() = default;
const Probe& MfSource::probe() const { return impl_->probe; }
const PictureGeometry& MfSource::geometry() const { return impl_->geometry; }
ColorConversion MfSource::color_conversion() const { return impl_->color_conversion; }
bool MfSource::ended_early() const { return impl_->ended_early || impl_->ends.cut(); }

MediaResult<std::unique_ptr<MfSource>> MfSource::open(const std::filesystem::path& path) {
  if (auto ok = mf_startup(); !ok) return std::unexpected(ok.error());
  auto reader = mf_open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  AVFormatContext* fmt = reader->get();
  auto s = std::make_unique<Impl>();
  s->video_index = first_stream(fmt, AVMEDIA_TYPE_VIDEO);
  s->audio_index = first_stream(fmt, AVMEDIA_TYPE_AUDIO);
  if (s->video_index < 0 && s->audio_index < 0)
    return std::unexpected(MediaError::unsupported("no audio or video stream"));

  s->probe.backend = kBackendMf;
  s->follow_stamp_runs = stamps_may_restart(fmt);
  if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0)
    s->probe.duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
  if (fmt->start_time != AV_NOPTS_VALUE)
    s->start = static_cast<double>(fmt->start_time) / AV_TIME_BASE;
  std::optional<double> wav_seconds;
  if (fmt->iformat && std::string_view(fmt->iformat->name) == "wav") wav_seconds = wav_stated_seconds(path);

  if (s->video_index >= 0) {
    AVStream* st = fmt->streams[s->video_index];
    const AVCodecParameters* par = st->codecpar;
    VideoProbe v;
    const AVRational rate = lav.av_guess_frame_rate(fmt, st, nullptr);
    const VideoRate r = mf_frame_rate(rate.num, rate.den);
    v.fps_num = r.num;
    v.fps_den = r.den;
    const auto pix = static_cast<AVPixelFormat>(par->format);
    const bool rgb = is_rgb(pix);
    // H.273 code points are libavutil's enumeration values, read as the
    // samples allow (see color_for_samples).
    s->rgb = rgb;
    s->stream_color = color_for_samples(
        {static_cast<std::uint8_t>(par->color_space), static_cast<std::uint8_t>(par->color_primaries),
         static_cast<std::uint8_t>(par->color_trc),
         par->color_range == AVCOL_RANGE_JPEG || unjpeg(pix) != pix},
        rgb);
    s->unstated = s->stream_color;

    // Hardware first; software when no device opens, the decoder refuses it
    // or the device turns the stream down. The format is chosen only once
    // the decoder has seen the stream's first picture header, so a trial
    // decode of the first picture settles it. That picture also says what
    // the pictures are in (see picture_color), which the conversion
    // follows. The reader is then opened again so that decoding starts at
    // the beginning.
    FramePtr first;
    bool tried = false;
    s->video_dec = open_hw_decoder(st, s->hw_choice);
    if (s->video_dec) {
      keep_only(fmt, s->video_index);
      first = first_picture(fmt, s->video_index, s->video_dec.get());
      tried = true;
      v.hardware = s->hw_choice.asked && s->hw_choice.hardware;
      if (!v.hardware) s->video_dec.reset();
    }
    if (!s->video_dec) {
      auto dec = make_decoder(st, "select video");
      if (!dec) return std::unexpected(dec.error());
      (*dec)->thread_count = 0;  // one decoding thread per core
      if (const int rc = lav.avcodec_open2(dec->get(), (*dec)->codec, nullptr); rc < 0)
        return std::unexpected(mf_error("select video", rc));
      s->video_dec = std::move(*dec);
      if (pix == AV_PIX_FMT_NONE || !lav.sws_isSupportedInput(unjpeg(pix)))
        return std::unexpected(MediaError::unsupported("decoder cannot output NV12"));
      if (!first) {
        // On one thread: frame threads would each decode a picture before
        // the first one came out.
        auto trial = make_decoder(st, "select video");
        if (!trial) return std::unexpected(trial.error());
        (*trial)->thread_count = 1;
        if (const int rc = lav.avcodec_open2(trial->get(), (*trial)->codec, nullptr); rc < 0)
          return std::unexpected(mf_error("select video", rc));
        keep_only(fmt, s->video_index);
        first = first_picture(fmt, s->video_index, trial->get());
        tried = true;
      }
    }
    if (tried) {
      auto again = mf_open_reader(path, reader->probe_window());
      if (!again) return std::unexpected(again.error());
      *reader = std::move(*again);
      fmt = reader->get();
      st = fmt->streams[s->video_index];
      par = st->codecpar;
    }
    // What the first picture states decides the probe's colour, and which
    // of the stream's code points later pictures take where they state
    // none; without one, the stream's description at the stream's size.
    const StreamColor color =
        first ? s->color_of(first.get())
              : assumed_color(s->stream_color, static_cast<std::uint32_t>(std::max(par->width, 0)),
                              static_cast<std::uint32_t>(std::max(par->height, 0)));
    if (first) {
      bool range_stated = false;
      s->unstated =
          unstated_color(s->stream_color, color_for_samples(color_of_picture(first.get(), range_stated), rgb));
    }
    first.reset();
    if (auto why = color_refusal(color)) return std::unexpected(MediaError::unsupported(*why));
    s->color_conversion = zinvo::color_conversion(color);
    // HDR and BT.2020 pictures are converted to BT.709 at limited range,
    // and RGB ones that the chain does not convert are turned into BT.709
    // Y'CbCr at limited range by the picture conversion: the probe says so.
    s->delivered = delivered_color(color, rgb);
    v.color = s->delivered;
    // Any source of more than 8 bits is delivered at 10, the deepest the
    // cache holds.
    const AVPixFmtDescriptor* desc = lav.av_pix_fmt_desc_get(pix);
    s->ten_bit = desc && desc->comp[0].depth > 8 && lav.sws_isSupportedOutput(AV_PIX_FMT_P010LE);
    v.depth = s->ten_bit ? 10 : 8;
    // The display size: square pixels, rounded to whole chroma samples and
    // turned as the display matrix says.
    s->geometry = read_geometry(fmt, st);
    const PictureSize size =
        delivered_size(static_cast<std::uint32_t>(std::max(par->width, 0)),
                       static_cast<std::uint32_t>(std::max(par->height, 0)), s->geometry);
    s->width = size.width;
    s->height = size.height;
    if (s->width == 0 || s->height == 0 || s->width > 32768 || s->height > 32768 ||
        std::uint64_t{s->width} * s->height > (std::uint64_t{1} << 28))
      return std::unexpected(MediaError::msg("frame size: " + std::to_string(par->width) + "x" +
                                             std::to_string(par->height)));
    v.width = s->width;
    v.height = s->height;
    s->video_time_base = st->time_base;
    s->video_read.open(fmt, st, s->start, wav_seconds);
    if (auto ok = s->use_color(color); !ok) return std::unexpected(ok.error());
    s->probe.video = v;
    keep_only(fmt, s->video_index);
  }

  if (s->audio_index >= 0) {
    auto areader = mf_open_reader(path, reader->probe_window());
    if (!areader) return std::unexpected(areader.error());
    AVFormatContext* afmt = areader->get();
    s->audio_index = first_stream(afmt, AVMEDIA_TYPE_AUDIO);
    if (s->audio_index < 0)
      return std::unexpected(MediaError::msg("select audio: stream not found"));
    keep_only(afmt, s->audio_index);
    auto dec = make_decoder(afmt->streams[s->audio_index], "select audio");
    if (!dec) return std::unexpected(dec.error());
    if (const int rc = lav.avcodec_open2(dec->get(), (*dec)->codec, nullptr); rc < 0)
      return std::unexpected(mf_error("select audio", rc));
    s->audio_dec = std::move(*dec);
    if (auto ok = s->choose_audio_layout(afmt->streams[s->audio_index]->codecpar); !ok)
      return std::unexpected(ok.error());
    s->audio_read.open(afmt, afmt->streams[s->audio_index], s->start, wav_seconds);
    s->stamps_at_first_rate =
        afmt->iformat && afmt->iformat->name && std::string_view(afmt->iformat->name) == "ogg";
    s->audio_reader = std::move(*areader);
    s->probe.audio =
        AudioProbe{48000, static_cast<std::uint16_t>(s->audio_out.nb_channels), s->audio_positions};
  }

  // A stream's own length the demuxer took no further than what is there
  // (the pictures an AVI's header counts, the sound of a WAV file's data
  // chunk) is the file's as it was written: a file cut short says so.
  if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_STREAM)
    s->file_end = duration_from_start(fmt->iformat ? fmt->iformat->name : "", s->probe.duration, s->start);
  for (const Impl::StreamRead* read : {&s->video_read, &s->audio_read})
    if (read->own_end && read->probed_end > s->probe.duration + kEndTolerance)
      s->probe.duration = s->file_end = read->probed_end;
  if (s->video_index >= 0) s->video_reader = std::move(*reader);
  return std::unique_ptr<MfSource>(new MfSource(std::move(s)));
}

// The colour a decoded picture is read in: what it states over what the
// stream states for the code points it leaves unstated (see
// unstated_color), filled in for its size (see assumed_color).
StreamColor MfSource::Impl::color_of(const AVFrame* f) const {
  bool range_stated = false;
  const StreamColor picture = color_for_samples(color_of_picture(f, range_stated), rgb);
  return assumed_color(picture_color(unstated, picture, range_stated || rgb),
                       static_cast<std::uint32_t>(std::max(f->width, 0)),
                       static_cast<std::uint32_t>(std::max(f->height, 0)));
}

// Whether the decoded picture `f` needs another chain than the one in use
// (then made for `next_color`), by its own colour; a colour that cannot be
// converted is refused.
MediaResult<bool> MfSource::Impl::color_changes(const AVFrame* f) {
  const Tags t{f->colorspace, f->color_primaries, f->color_trc, f->color_range, f->width, f->height};
  if (t == tags) return false;
  tags = t;
  const StreamColor c = color_of(f);
  if (c == color) return false;
  if (auto why = color_refusal(c)) return std::unexpected(MediaError::unsupported(*why));
  if (color_filter_to(c, rgb, delivered, ten_bit) == color_filter_to(color, rgb, delivered, ten_bit)) {
    color = c;  // read the same way (both pass as decoded, say)
    return false;
  }
  next_color = c;
  return true;
}

// Makes the chain for pictures in `c` the one in use: deinterlacing, the
// conversion into the delivered colour, the turn (none when the pictures
// pass as decoded).
MediaResult<void> MfSource::Impl::use_color(const StreamColor& c) {
  color = c;
  const std::string convert = color_filter_to(c, rgb, delivered, ten_bit);
  rgb_source = rgb && convert.empty();
  filter.reset();
  filter_flushed = false;
  if (const std::string chain = picture_chain(geometry, convert); !chain.empty()) {
    auto made = PictureFilter::create(chain, video_time_base);
    if (!made) return std::unexpected(made.error());
    filter = std::move(*made);
  }
  return {};
}

MediaResult<void> MfSource::Impl::convert_picture(const AVFrame* src, VideoFrame& out) {
  if (is_hw(static_cast<AVPixelFormat>(src->format))) {
    // Bring the hardware surface into memory (as NV12 or P010 mostly).
    lav.av_frame_unref(transferred.get());
    if (const int rc = lav.av_hwframe_transfer_data(transferred.get(), src, 0); rc < 0)
      return std::unexpected(mf_error("buffer", rc));
    src = transferred.get();
  }
  const auto in_fmt = static_cast<AVPixelFormat>(src->format);
  const AVPixelFormat out_fmt = ten_bit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  // The picture's own even size; a picture of another size than the probe's
  // is scaled to it, so every delivered frame has the probed size.
  const int sw = src->width & ~1, sh = src->height & ~1;
  if (sw <= 0 || sh <= 0)
    return std::unexpected(MediaError::msg("frame size: " + std::to_string(src->width) + "x" +
                                           std::to_string(src->height)));
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  sws.reset(lav.sws_getCachedContext(sws.release(), sw, sh, unjpeg(in_fmt), w, h, out_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return std::unexpected(MediaError::unsupported("decoder cannot output NV12"));
  if (rgb_source) {
    // Y'CbCr samples keep their range (the "J" formats were mapped to their
    // plain twins above); RGB pictures get the BT.709 matrix at limited
    // range, as the probe says.
    int *inv = nullptr, *tab = nullptr, src_range = 0, dst_range = 0, bright = 0, contrast = 0,
        sat = 0;
    if (lav.sws_getColorspaceDetails(sws.get(), &inv, &src_range, &tab, &dst_range, &bright,
                                     &contrast, &sat) >= 0)
      lav.sws_setColorspaceDetails(sws.get(), inv, 1, lav.sws_getCoefficients(SWS_CS_ITU709), 0,
                                   bright, contrast, sat);
  }
  const std::size_t W = width, H = height;
  out.width = width;
  out.height = height;
  out.stride_y = W;
  out.stride_u = W;
  out.stride_v = 0;
  std::uint8_t* dst[4] = {};
  int dst_stride[4] = {};
  if (ten_bit) {
    out.layout = PixelLayout::P010;
    out.y_wide.resize(W * H);
    out.u_wide.resize(W * (H / 2));
    dst[0] = reinterpret_cast<std::uint8_t*>(out.y_wide.data());
    dst[1] = reinterpret_cast<std::uint8_t*>(out.u_wide.data());
    dst_stride[0] = dst_stride[1] = w * 2;
  } else {
    out.layout = PixelLayout::Nv12;
    out.y.resize(W * H);
    out.u.resize(W * (H / 2));
    dst[0] = out.y.data();
    dst[1] = out.u.data();
    dst_stride[0] = dst_stride[1] = w;
  }
  const int rows = lav.sws_scale(sws.get(), src->data, src->linesize, 0, sh, dst, dst_stride);
  if (rows <= 0) return std::unexpected(MediaError::msg("Lock: picture conversion failed"));
  return {};
}

MediaResult<void> MfSource::Impl::filter_picture(AVFrame* picture, std::int64_t ts) {
  if (is_hw(static_cast<AVPixelFormat>(picture->format))) {
    lav.av_frame_unref(transferred.get());
    if (const int rc = lav.av_hwframe_transfer_data(transferred.get(), picture, 0); rc < 0)
      return std::unexpected(mf_error("buffer", rc));
    // The picture's side data too: the tone map reads the light level and
    // mastering display of HDR pictures there.
    if (const int rc = lav.av_frame_copy_props(transferred.get(), picture); rc < 0)
      return std::unexpected(mf_error("buffer", rc));
    picture = transferred.get();
  }
  picture->pts = ts;
  return filter->send(picture);
}

MediaResult<bool> MfSource::next_frame(VideoFrame& frame) {
  Impl& s = *impl_;
  if (!s.video_dec || s.video_done) return false;
  AVFormatContext* fmt = s.video_reader.get();
  const AVStream* st = fmt->streams[s.video_index];
  const auto time_of = [&](std::int64_t ts) {
    return ts == AV_NOPTS_VALUE ? 0.0 : seconds(ts, st->time_base) - s.start;
  };
  // The decoder has given its last picture: the filter's last ones follow.
  const auto decoder_ended = [&]() -> MediaResult<bool> {
    if (s.filter && !s.filter_flushed) {
      s.filter_flushed = true;
      if (auto ok = s.filter->send(nullptr); !ok) return std::unexpected(ok.error());
      return true;  // go on: receive them
    }
    s.video_done = true;
    return false;
  };
  // A decoded picture into the chain in use (false), or converted into
  // `frame` (true).
  const auto take = [&](AVFrame* picture) -> MediaResult<bool> {
    std::int64_t ts = picture->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = picture->pts;
    if (s.filter) {
      auto ok = s.filter_picture(picture, ts);
      lav.av_frame_unref(picture);
      if (!ok) return std::unexpected(ok.error());
      return false;
    }
    frame.time = time_of(ts);
    auto ok = s.convert_picture(picture, frame);
    lav.av_frame_unref(picture);
    if (!ok) return std::unexpected(ok.error());
    return true;
  };
  while (true) {
    if (s.filter) {
      auto got = s.filter->receive(s.filtered.get());
      if (!got) return std::unexpected(got.error());
      if (*got) {
        const std::int64_t ts = s.filtered->pts;
        frame.time =
            ts == AV_NOPTS_VALUE ? 0.0 : seconds(ts, s.filter->output_time_base()) - s.start;
        auto ok = s.convert_picture(s.filtered.get(), frame);
        lav.av_frame_unref(s.filtered.get());
        if (!ok) return std::unexpected(ok.error());
        return true;
      }
      if (s.filter_flushed && s.holding) {
        // The old chain has given its last picture: the held one, of the
        // new colour, goes on in the chain made for it.
        s.holding = false;
        auto ok = s.use_color(s.next_color);
        if (!ok) {
          lav.av_frame_unref(s.held.get());
          return std::unexpected(ok.error());
        }
        auto done = take(s.held.get());
        if (!done || *done) return done;
        continue;
      }
      if (s.filter_flushed) {
        s.video_done = true;
        return false;
      }
    }
    const int rc = lav.avcodec_receive_frame(s.video_dec.get(), s.decoded.get());
    if (rc == 0) {
      // A picture of another colour than the chain's: the pictures still
      // in the chain come out first, in their own colour.
      auto change = s.color_changes(s.decoded.get());
      if (!change) {
        lav.av_frame_unref(s.decoded.get());
        return std::unexpected(change.error());
      }
      if (*change && s.filter) {
        std::swap(s.held, s.decoded);
        s.holding = true;
        s.filter_flushed = true;
        if (auto ok = s.filter->send(nullptr); !ok) return std::unexpected(ok.error());
        continue;
      }
      if (*change) {
        if (auto ok = s.use_color(s.next_color); !ok) {
          lav.av_frame_unref(s.decoded.get());
          return std::unexpected(ok.error());
        }
      }
      auto done = take(s.decoded.get());
      if (!done || *done) return done;
      continue;
    }
    if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && s.video_flushing)) {
      // The end, or drained without an end: nothing more will come.
      auto more = decoder_ended();
      if (!more || !*more) return more;
      continue;
    }
    // A damaged picture (the last one of a file cut inside it, most often)
    // is left out like a damaged packet; the decoder goes on.
    if (rc == AVERROR_INVALIDDATA) continue;
    if (rc != AVERROR(EAGAIN)) return std::unexpected(mf_error("ReadSample", rc));
    // The decoder wants input: the next packet of the video stream.
    const int r = lav.av_read_frame(fmt, s.packet.get());
    if (r < 0 && s.end_at_damage(r, st, s.video_read)) {
      s.video_flushing = true;
      lav.avcodec_send_packet(s.video_dec.get(), nullptr);
      continue;
    }
    if (r < 0) return std::unexpected(mf_error("ReadSample", r));
    if (s.follow_stamp_runs) follow_runs(s.video_runs, fmt, s.video_index, s.packet.get());
    if (s.packet->stream_index == s.video_index) {
      s.video_read.count(s.packet.get(), st, s.start);
      const int sent = lav.avcodec_send_packet(s.video_dec.get(), s.packet.get());
      // Damaged packets are concealed by skipping them, as hardware
      // decoders do; anything else ends decoding.
      if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
        lav.av_packet_unref(s.packet.get());
        return std::unexpected(mf_error("ReadSample", sent));
      }
    }
    lav.av_packet_unref(s.packet.get());
  }
}

MediaResult<void> MfSource::Impl::setup_swr(const AVFrame* f) {
  AVChannelLayout in{};
  // Channels in another order than libavutil's own (none, a custom one,
  // ambisonics) are given to the converter in the default layout of their
  // count, as they are delivered (see choose_audio_layout): it only
  // resamples them, in their decoded order.
  if (f->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || f->ch_layout.nb_channels <= 0)
    lav.av_channel_layout_default(&in, std::max(f->ch_layout.nb_channels, 1));
  else if (const int rc = lav.av_channel_layout_copy(&in, &f->ch_layout); rc < 0)
    return std::unexpected(mf_error("audio output type", rc));
  SwrContext* ctx = nullptr;
  int rc =
      lav.swr_alloc_set_opts2(&ctx, &audio_out, AV_SAMPLE_FMT_FLT, 48000, &in,
                              static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
  // Blocks go where their time stamps say (see place_audio_frame): a gap of
  // more than the tolerance becomes silence, an overlap is dropped, and
  // nothing is stretched; the ffmpeg pipe asks its aresample filter for the
  // same. A layout that needs mixing (a stream that changes its layout part
  // way) is scaled so that no output channel can pass full scale.
  if (rc >= 0) rc = lav.av_opt_set_double(ctx, "async", 1.0, 0);
  if (rc >= 0) rc = lav.av_opt_set_double(ctx, "min_hard_comp", kAudioSyncTolerance, 0);
  if (rc >= 0) rc = lav.av_opt_set_double(ctx, "rematrix_maxval", 1.0, 0);
  if (rc >= 0) rc = lav.swr_init(ctx);
  if (rc < 0) {
    lav.swr_free(&ctx);
    lav.av_channel_layout_uninit(&in);
    return std::unexpected(mf_error("audio output type", rc));
  }
  swr.reset(ctx);
  swr_rate = f->sample_rate;
  swr_format = f->format;
  lav.av_channel_layout_uninit(&swr_layout);
  swr_layout = in;
  return {};
}

// Up to two channels are delivered as stereo, as before; more channels keep
// the file's own layout (only resampled), and the ingest folds them to stereo
// by their named positions, the same for both back ends. libswresample's
// own fold-down is not used for them: its default matrix is not normalised
// for float output and puts 5.1 well over full scale. Channels in another
// order than libavutil's own go through in their decoded order: a custom
// order names each one, ambisonics name their components, and channels in
// no named order are taken as libavutil's default layout for their count,
// as ffmpeg takes them; a count without one folds by the count.
namespace {
// The position of one of libavutil's channels, if it has one.
std::optional<ChannelPosition> position_of(int channel) {
  static_assert(static_cast<unsigned>(ChannelPosition::TopBackRight) == AV_CHAN_TOP_BACK_RIGHT &&
                static_cast<unsigned>(ChannelPosition::DownmixLeft) == AV_CHAN_TOP_BACK_RIGHT + 1 &&
                kChannelPositions - 1 - static_cast<unsigned>(ChannelPosition::DownmixLeft) ==
                    AV_CHAN_BOTTOM_FRONT_RIGHT - AV_CHAN_STEREO_LEFT);
  if (channel >= 0 && channel <= AV_CHAN_TOP_BACK_RIGHT)
    return static_cast<ChannelPosition>(channel);
  if (channel >= AV_CHAN_STEREO_LEFT && channel <= AV_CHAN_BOTTOM_FRONT_RIGHT)
    return static_cast<ChannelPosition>(channel - AV_CHAN_STEREO_LEFT +
                                        static_cast<unsigned>(ChannelPosition::DownmixLeft));
  if (channel == AV_CHAN_AMBISONIC_BASE) return ChannelPosition::AmbisonicW;
  if (channel > AV_CHAN_AMBISONIC_BASE && channel <= AV_CHAN_AMBISONIC_END)
    return ChannelPosition::AmbisonicDirectional;
  return std::nullopt;
}

// The positions of the first `n` channels of `layout`; empty when one of
// them has none.
std::vector<ChannelPosition> positions_in(const AVChannelLayout* layout, int n) {
  std::vector<ChannelPosition> out;
  for (int i = 0; i < n; ++i) {
    const auto p =
        position_of(lav.av_channel_layout_channel_from_index(layout, static_cast<unsigned>(i)));
    if (!p) return {};
    out.push_back(*p);
  }
  return out;
}

// The positions of a block's channels as the converter takes them (see
// setup_swr): those of its own layout in libavutil's order, else those of
// the default layout of its count; empty when one of them has none.
std::vector<ChannelPosition> converter_positions(const AVChannelLayout& layout) {
  AVChannelLayout fallback{};
  const AVChannelLayout* named = &layout;
  if (layout.order != AV_CHANNEL_ORDER_NATIVE || layout.nb_channels <= 0) {
    lav.av_channel_layout_default(&fallback, std::max(layout.nb_channels, 1));
    named = &fallback;
  }
  std::vector<ChannelPosition> out = positions_in(named, named->nb_channels);
  lav.av_channel_layout_uninit(&fallback);
  return out;
}
}  // namespace

MediaResult<void> MfSource::Impl::choose_audio_layout(const AVCodecParameters* par) {
  const int n = par->ch_layout.nb_channels;
  lav.av_channel_layout_uninit(&audio_out);
  audio_positions.clear();
  if (n <= 2) {
    lav.av_channel_layout_default(&audio_out, 2);  // front left, front right
    return {};
  }
  if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE) {
    if (const int rc = lav.av_channel_layout_copy(&audio_out, &par->ch_layout); rc < 0)
      return std::unexpected(mf_error("audio output type", rc));
  } else {
    lav.av_channel_layout_default(&audio_out, n);
  }
  out_positions = converter_positions(audio_out);
  // A channel that names no position leaves the layout unnamed.
  audio_positions = positions_in(
      par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ? &audio_out : &par->ch_layout, n);
  return {};
}

// Tells the converter where the decoded block belongs, in its units of
// 1 / (input rate x output rate) seconds on the stream's time line: it
// inserts silence before the block or drops output when the block lies off
// the end of the audio converted so far by more than the tolerance, as
// ffmpeg's aresample=async=1 does. A block without a time follows on.
void MfSource::Impl::place_audio_frame(const AVFrame* f, AVRational time_base) {
  if (audio_follows_on) {
    lav.swr_next_pts(swr.get(), INT64_MIN);
    return;
  }
  std::int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  if (ts != AV_NOPTS_VALUE && time_base.den > 0 && f->sample_rate > 0) {
    const double t = seconds(ts, time_base) - seconds(audio_jump_ts, time_base);
    if (audio_end && t - *audio_end > kConverterGap) {
      // The converter sees the block follow on (within its tolerance); the
      // block's delivered time keeps the gap as its stamp says.
      audio_jump_ts += std::llround((t - *audio_end) / av_q2d(time_base));
      audio_jump += t - *audio_end;
    }
    audio_end = seconds(ts - audio_jump_ts, time_base) +
                static_cast<double>(f->nb_samples) / f->sample_rate;
    ts -= audio_jump_ts;
  }
  // Every factor is bounded first, so the product fits in 128 bits; times
  // out of any sane range (damage) are not used.
  constexpr std::int64_t kMaxTs = std::int64_t{1} << 50;
  if (ts == AV_NOPTS_VALUE || ts > kMaxTs || ts < -kMaxTs || time_base.den <= 0 ||
      time_base.num <= 0 || time_base.num > (1 << 20) || f->sample_rate <= 0 ||
      f->sample_rate > (1 << 24)) {
    lav.swr_next_pts(swr.get(), INT64_MIN);
    return;
  }
  const __int128 scaled = static_cast<__int128>(ts) * time_base.num * f->sample_rate * 48000;
  const __int128 q = scaled / time_base.den;
  if (q > INT64_MAX / 2 || q < INT64_MIN / 2) {
    lav.swr_next_pts(swr.get(), INT64_MIN);
    return;
  }
  lav.swr_next_pts(swr.get(), static_cast<std::int64_t>(q));
}

const StereoFold* MfSource::audio_fold() const { return impl_->delivered_fold; }

MediaResult<std::optional<double>> MfSource::read_audio(std::vector<float>& out) {
  Impl& s = *impl_;
  if (!s.audio_dec || s.audio_drained) return std::optional<double>{};
  AVFormatContext* fmt = s.audio_reader.get();
  const AVStream* st = fmt->streams[s.audio_index];
  // Appends converted samples; returns the frame count appended.
  const auto convert = [&](const AVFrame* f) -> MediaResult<int> {
    const int in_samples = f ? f->nb_samples : 0;
    const int room = lav.swr_get_out_samples(s.swr.get(), in_samples);
    if (room <= 0) return 0;
    const std::size_t old = out.size();
    const auto channels = static_cast<std::size_t>(s.audio_out.nb_channels);
    out.resize(old + static_cast<std::size_t>(room) * channels);
    auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + old);
    const int got = lav.swr_convert(
        s.swr.get(), &dst, room, f ? const_cast<const std::uint8_t**>(f->extended_data) : nullptr,
        in_samples);
    if (got < 0) {
      out.resize(old);
      return std::unexpected(mf_error("audio buffer", got));
    }
    out.resize(old + static_cast<std::size_t>(got) * channels);
    return got;
  };
  const auto block_time = [&](int frames) -> std::optional<double> {
    const double t = s.audio_t0.value_or(0.0) + static_cast<double>(s.audio_frames) / 48000.0 +
                     s.audio_jump;
    s.audio_frames += static_cast<std::uint64_t>(frames);
    s.delivered_fold = s.block_fold ? &*s.block_fold : nullptr;
    return t;
  };
  while (true) {
    const int rc =
        s.audio_frame_held ? 0 : lav.avcodec_receive_frame(s.audio_dec.get(), s.audio_frame.get());
    s.audio_frame_held = false;
    if (rc == 0) {
      AVFrame* f = s.audio_frame.get();
      if (!s.audio_t0) {
        std::int64_t ts = f->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = f->pts;
        s.audio_t0 = ts == AV_NOPTS_VALUE ? 0.0 : seconds(ts, st->time_base) - s.start;
      }
      if (s.stamps_at_first_rate) {
        if (s.first_audio_rate == 0) s.first_audio_rate = f->sample_rate;
        if (f->sample_rate != s.first_audio_rate) s.audio_follows_on = true;
      }
      // Beyond two delivered channels a block whose positions are not the
      // stream's folds by its own, when the converter maps each of its
      // channels to the delivered one of the same position (channels in a
      // custom order or of a sound field are not told apart: they fold by
      // the stream's).
      const bool wide = s.audio_out.nb_channels > 2;
      std::vector<ChannelPosition> own;
      if (wide) own = converter_positions(f->ch_layout);
      MediaResult<int> got = 0;
      const bool changed = !s.swr || f->sample_rate != s.swr_rate || f->format != s.swr_format ||
                           f->ch_layout.nb_channels != s.swr_layout.nb_channels ||
                           (wide && own != s.swr_positions);
      if (changed) {
        std::optional<StereoFold> fold;
        if (wide && own != s.out_positions &&
            (f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ||
             f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC))
          fold = StereoFold::make_mapped(s.out_positions, own);
        if (s.swr) got = convert(nullptr);  // the old converter's tail first
        // A tail of another fold than the new block's is a piece of its own.
        if (got && *got > 0 && (fold || s.block_fold)) {
          s.audio_frame_held = true;
          return block_time(*got);
        }
        if (got) {
          auto ok = s.setup_swr(f);
          if (!ok) got = std::unexpected(ok.error());
        }
        if (got) {
          s.swr_positions = std::move(own);
          s.block_fold = std::move(fold);
        }
      }
      if (got) {
        s.place_audio_frame(f, st->time_base);
        auto more = convert(f);
        got = more ? MediaResult<int>(*got + *more) : more;
      }
      lav.av_frame_unref(f);
      if (!got) return std::unexpected(got.error());
      if (*got > 0) return block_time(*got);
      continue;
    }
    if (rc == AVERROR_INVALIDDATA) continue;  // a damaged block is left out
    if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && s.audio_flushing)) {
      // Decoder drained: the converter's last samples, then the end.
      s.audio_drained = true;
      if (!s.swr) return std::optional<double>{};
      auto got = convert(nullptr);
      if (!got) return std::unexpected(got.error());
      if (*got > 0) return block_time(*got);
      return std::optional<double>{};
    }
    if (rc != AVERROR(EAGAIN)) return std::unexpected(mf_error("ReadSample audio", rc));
    const int r = lav.av_read_frame(fmt, s.audio_packet.get());
    if (r < 0 && s.end_at_damage(r, st, s.audio_read)) {
      s.audio_flushing = true;
      lav.avcodec_send_packet(s.audio_dec.get(), nullptr);
      continue;
    }
    if (r < 0) return std::unexpected(mf_error("ReadSample audio", r));
    const AVCodecParameters* apar = st->codecpar;
    if (s.audio_packet->stream_index == s.audio_index && opus_header(apar, s.audio_packet.get())) {
      lav.av_packet_unref(s.audio_packet.get());
      continue;
    }
    if (s.follow_stamp_runs && !vorbis_header(apar, s.audio_packet.get()))
      follow_runs(s.audio_runs, fmt, s.audio_index, s.audio_packet.get());
    const bool pcm =
        apar->codec_id >= AV_CODEC_ID_PCM_S16LE && apar->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (s.audio_packet->stream_index == s.audio_index && pcm && apar->block_align > 0 &&
        s.audio_packet->size < apar->block_align) {
      // A file cut inside its last sample: the incomplete sample is dropped
      // (the decoder would refuse the whole packet).
      lav.av_packet_unref(s.audio_packet.get());
      continue;
    }
    if (s.audio_packet->stream_index == s.audio_index) {
      s.audio_read.count(s.audio_packet.get(), st, s.start);
      const int sent = lav.avcodec_send_packet(s.audio_dec.get(), s.audio_packet.get());
      if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
        lav.av_packet_unref(s.audio_packet.get());
        return std::unexpected(mf_error("ReadSample audio", sent));
      }
    }
    lav.av_packet_unref(s.audio_packet.get());
  }
}

}  // namespace zinvo
