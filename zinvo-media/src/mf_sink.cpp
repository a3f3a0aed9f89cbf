// The MP4 export sink: NV12 pictures into a libav video encoder, float audio
// through 16-bit PCM into the AAC encoder, both muxed by libavformat's MP4
// muxer into a staged file that `finish` moves over the target.
#include "zinvo/media/mf_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "zinvo/media/av_api.hpp"
#include "zinvo/media/mf.hpp"

namespace {
// The libav functions; mf_startup loads them.
const zinvo::av::Api& lav = zinvo::av::api();
}  // namespace

namespace zinvo {

// ---------------------------------------------------------------- pure rules

std::uint32_t nearest_aac_rate(std::uint32_t bits) {
  static constexpr std::uint32_t kRates[] = {12000, 16000, 20000, 24000};  // bytes per second
  std::uint32_t best = kRates[0];
  std::uint64_t best_gap = ~std::uint64_t{0};
  for (const std::uint32_t r : kRates) {
    const std::int64_t d = std::int64_t{r} * 8 - std::int64_t{bits};
    const std::uint64_t gap = static_cast<std::uint64_t>(d < 0 ? -d : d);
    if (gap < best_gap) best = r, best_gap = gap;  // strict: a tie keeps the lower rate
  }
  return best;
}

std::int16_t pcm16_from_float(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::round(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::int64_t video_sample_time(std::uint64_t n, std::uint32_t fps_num, std::uint32_t fps_den) {
  const unsigned __int128 ticks = static_cast<unsigned __int128>(n) * 10'000'000u * fps_den;
  return static_cast<std::int64_t>(ticks / (fps_num ? fps_num : 1));
}

std::optional<std::string> encoder_friendly_name(const AVCodecContext* encoder) {
  if (!encoder || !encoder->codec) return std::nullopt;
  const char* name = encoder->codec->long_name ? encoder->codec->long_name : encoder->codec->name;
  if (!name || !*name) return std::nullopt;
  return std::string(name);
}

// ---------------------------------------------------------------- the sink

namespace {

constexpr AVRational kTicks{1, 10'000'000};  // 100-nanosecond units
constexpr int kAudioRate = 48000;

struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { lav.avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { lav.av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { lav.av_packet_free(&p); }
};
using CodecCtx = std::unique_ptr<AVCodecContext, CodecCtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// The encoders we use for each codec, in order of preference.
std::vector<const char*> encoder_names(std::uint8_t codec) {
  switch (codec) {
    case kExportH264: return {"libx264"};
    case kExportHevc: return {"libx265"};
    case kExportAv1: return {"libsvtav1", "libaom-av1"};
    default: return {};
  }
}

bool supports(const AVCodec* codec, AVPixelFormat want) {
  if (!codec->pix_fmts) return false;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == want) return true;
  return false;
}

// H.273 code points as libav's enumerations. A code point H.273 leaves
// reserved (or one for RGB samples, matrix 0, which 4:2:0 frames are not)
// is written as "unspecified", so no encoder is handed a value it refuses.
AVColorPrimaries av_primaries(std::uint8_t c) {
  const bool known = c == 1 || (c >= 4 && c <= 12) || c == 22;
  return known ? static_cast<AVColorPrimaries>(c) : AVCOL_PRI_UNSPECIFIED;
}
AVColorTransferCharacteristic av_transfer(std::uint8_t c) {
  const bool known = c == 1 || (c >= 4 && c <= 18);
  return known ? static_cast<AVColorTransferCharacteristic>(c) : AVCOL_TRC_UNSPECIFIED;
}
AVColorSpace av_matrix(std::uint8_t c) {
  const bool known = c == 1 || (c >= 4 && c <= 14);
  return known ? static_cast<AVColorSpace>(c) : AVCOL_SPC_UNSPECIFIED;
}

// The frames' own colour description (BT.709 at limited range from the GPU
// paths, a container's from a re-encode): the encoder writes it into the
// stream's colour description, and avcodec_parameters_from_context carries
// it into the container's colour box, so that players neither guess a
// matrix for small pictures nor stretch full-range samples.
void tag_colour(AVCodecContext* v, const ColorInfo& c) {
  v->color_primaries = av_primaries(c.primaries);
  v->color_trc = av_transfer(c.transfer);
  v->colorspace = av_matrix(c.matrix);
  v->color_range = c.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
}

}  // namespace

struct MfSink::Impl {
  ExportSettings settings;
  std::string description;
  OutputFile file;
  AVFormatContext* fmt = nullptr;  // owns the streams and, once opened, the output
  CodecCtx video;
  CodecCtx audio;  // absent without an audio track
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  FramePtr picture;  // reused video input frame
  FramePtr sound;    // reused audio input frame
  PacketPtr packet;
  std::uint64_t frames = 0;        // video frames written
  std::uint64_t audio_frames = 0;  // audio sample frames written
  std::uint64_t audio_sent = 0;    // audio sample frames handed to the encoder
  std::vector<std::int16_t> pending;  // interleaved PCM not yet a whole encoder frame
  std::map<std::int64_t, std::int64_t> durations;  // video pts -> duration, until its packet leaves
  bool header_written = false;
  bool finished = false;

  explicit Impl(OutputFile f) : file(std::move(f)) {}
  ~Impl() {
    feed_unfed_video();
    close_output();
  }

  // An output given up before its first frame (an export cancelled at once):
  // the video encoder gets one picture before it is freed. SVT-AV1's close
  // otherwise waits for a packet from an encoder that was never given a
  // frame, and the thread dropping the output waits with it for good.
  void feed_unfed_video() {
    if (!video || !picture || frames != 0) return;
    picture->pts = 0;
    (void)lav.avcodec_send_frame(video.get(), picture.get());
  }

  void close_output() {
    if (fmt) {
      if (fmt->pb) lav.avio_closep(&fmt->pb);
      lav.avformat_free_context(fmt);
      fmt = nullptr;
    }
  }

  // Frees the encoders (their threads and frame pools), the reused frames
  // and packet and the pending sound once nothing more can be written.
  void release_codecs() {
    video.reset();
    audio.reset();
    picture.reset();
    sound.reset();
    packet.reset();
    pending = {};
    durations.clear();
  }

  // Muxes every packet the encoder has ready.
  MediaResult<void> drain(AVCodecContext* enc, AVStream* st, std::string_view step) {
    while (true) {
      int rc = lav.avcodec_receive_packet(enc, packet.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return std::unexpected(mf_error(step, rc));
      if (enc == video.get()) {
        if (auto it = durations.find(packet->pts); it != durations.end()) {
          packet->duration = it->second;
          durations.erase(it);
        }
      }
      lav.av_packet_rescale_ts(packet.get(), enc->time_base, st->time_base);
      packet->stream_index = st->index;
      rc = lav.av_interleaved_write_frame(
          fmt, packet.get());  // takes the packet's data, leaves it blank
      if (rc < 0) return std::unexpected(mf_error(step, rc));
    }
  }

  // Hands `count` sample frames of `pending` to the AAC encoder as one frame.
  MediaResult<void> encode_audio(int count) {
    if (const int rc = lav.av_frame_make_writable(sound.get()); rc < 0)
      return std::unexpected(mf_error("WriteSample audio", rc));
    sound->nb_samples = count;
    auto* left = reinterpret_cast<float*>(sound->data[0]);
    auto* right = reinterpret_cast<float*>(sound->data[1]);
    for (int i = 0; i < count; ++i) {
      left[i] = pending[2 * i] / 32768.0f;
      right[i] = pending[2 * i + 1] / 32768.0f;
    }
    sound->pts = static_cast<std::int64_t>(audio_sent);
    if (const int rc = lav.avcodec_send_frame(audio.get(), sound.get()); rc < 0)
      return std::unexpected(mf_error("WriteSample audio", rc));
    pending.erase(pending.begin(), pending.begin() + 2 * count);
    audio_sent += static_cast<std::uint64_t>(count);
    return drain(audio.get(), audio_stream, "WriteSample audio");
  }
};

MfSink::MfSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MfSink::~MfSink() = default;

MediaResult<std::unique_ptr<MfSink>> MfSink::create(const std::filesystem::path& path,
                                                    const ExportSettings& settings) {
  if (auto ok = mf_startup(); !ok) return std::unexpected(ok.error());
  if (settings.codec == kExportLossless)
    return std::unexpected(MediaError::unsupported("ZNV1 is not a libav codec"));
  // The frames the export job hands over are 8-bit NV12; a P010 stream would
  // be read as rows of twice the width, past the end of every frame.
  if (settings.ten_bit) return std::unexpected(MediaError::unsupported("10-bit export (frames are 8-bit NV12)"));
  if (settings.fps_num == 0 || settings.fps_den == 0) return std::unexpected(MediaError::unsupported("frame rate"));
  const std::string codec_name(export_codec_name(settings.codec));
  // 4:2:0 pictures have one chroma sample per 2 x 2 block; the encoders
  // refuse an odd size with a generic library error.
  if (settings.width % 2 != 0 || settings.height % 2 != 0)
    return std::unexpected(
        MediaError::msg("width and height must be even for " + codec_name + " 4:2:0"));

  // MP4 puts its index after the media and then writes back into the file:
  // a pipe or terminal is refused before anything is written.
  OutputOptions output;
  output.seekable = true;
  auto staged = OutputFile::create(path, output);
  if (!staged) return std::unexpected(MediaError::msg("MFCreateSinkWriterFromURL: " + file_error_text(staged.error())));
  auto impl = std::make_unique<Impl>(std::move(*staged));
  impl->settings = settings;
  if (const int rc = lav.avformat_alloc_output_context2(&impl->fmt, nullptr, "mp4", nullptr);
      rc < 0 || !impl->fmt)
    return std::unexpected(mf_error("MFCreateSinkWriterFromURL", rc < 0 ? rc : AVERROR(ENOMEM)));
  impl->packet.reset(lav.av_packet_alloc());
  impl->picture.reset(lav.av_frame_alloc());
  if (!impl->packet || !impl->picture) return std::unexpected(mf_error("media type", AVERROR(ENOMEM)));

  // Video: the first encoder of the codec that this libavcodec has.
  const AVCodec* encoder = nullptr;
  for (const char* name : encoder_names(settings.codec))
    if ((encoder = lav.avcodec_find_encoder_by_name(name))) break;
  if (!encoder) return std::unexpected(mf_error("no " + codec_name + " encoder", AVERROR_ENCODER_NOT_FOUND));
  impl->video.reset(lav.avcodec_alloc_context3(encoder));
  impl->video_stream = lav.avformat_new_stream(impl->fmt, nullptr);
  if (!impl->video || !impl->video_stream) return std::unexpected(mf_error("media type", AVERROR(ENOMEM)));
  AVCodecContext* v = impl->video.get();
  v->width = static_cast<int>(settings.width);
  v->height = static_cast<int>(settings.height);
  v->pix_fmt = supports(encoder, AV_PIX_FMT_NV12) ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
  v->time_base = kTicks;
  v->framerate = AVRational{static_cast<int>(settings.fps_num), static_cast<int>(settings.fps_den)};
  v->bit_rate = settings.bitrate;  // average bit rate, no quality target
  v->sample_aspect_ratio = AVRational{1, 1};
  v->field_order = AV_FIELD_PROGRESSIVE;
  tag_colour(v, settings.color);
  v->thread_count = 0;  // the encoder picks its threads from the processor count
  if (impl->fmt->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  if (settings.codec == kExportH264) {
    v->profile = FF_PROFILE_H264_HIGH;
    lav.av_dict_set(&opts, "profile", "high", 0);
  } else if (settings.codec == kExportHevc) {
    v->profile = FF_PROFILE_HEVC_MAIN;
    lav.av_dict_set(&opts, "profile", "main", 0);
    // x265 writes to standard error otherwise. Full range is said apart
    // from the colour description, which libav passes to x265 only when one
    // of its three codes is specified (limited range is the stream's default).
    lav.av_dict_set(&opts, "x265-params",
                    settings.color.full_range ? "log-level=none:range=full" : "log-level=none", 0);
  }
  int rc = lav.avcodec_open2(v, encoder, &opts);
  lav.av_dict_free(&opts);
  if (rc < 0) return std::unexpected(mf_error("encoder rejected input format", rc));
  impl->video_stream->time_base = kTicks;
  impl->video_stream->avg_frame_rate = v->framerate;
  impl->video_stream->sample_aspect_ratio = v->sample_aspect_ratio;
  if ((rc = lav.avcodec_parameters_from_context(impl->video_stream->codecpar, v)) < 0)
    return std::unexpected(mf_error("attr", rc));
  impl->picture->format = v->pix_fmt;
  impl->picture->width = v->width;
  impl->picture->height = v->height;
  if ((rc = lav.av_frame_get_buffer(impl->picture.get(), 0)) < 0)
    return std::unexpected(mf_error("media type", rc));

  // Audio: AAC at 48 kHz stereo at the nearest of the AAC byte rates.
  if (settings.audio_bitrate != 0) {
    const AVCodec* aac = lav.avcodec_find_encoder_by_name("aac");
    if (!aac) return std::unexpected(mf_error("no AAC encoder", AVERROR_ENCODER_NOT_FOUND));
    impl->audio.reset(lav.avcodec_alloc_context3(aac));
    impl->audio_stream = lav.avformat_new_stream(impl->fmt, nullptr);
    impl->sound.reset(lav.av_frame_alloc());
    if (!impl->audio || !impl->audio_stream || !impl->sound)
      return std::unexpected(mf_error("media type", AVERROR(ENOMEM)));
    AVCodecContext* a = impl->audio.get();
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = kAudioRate;
    lav.av_channel_layout_default(&a->ch_layout, 2);
    a->bit_rate = std::int64_t{nearest_aac_rate(settings.audio_bitrate)} * 8;
    a->time_base = AVRational{1, kAudioRate};
    if (impl->fmt->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = lav.avcodec_open2(a, aac, nullptr)) < 0)
      return std::unexpected(mf_error("AAC input", rc));
    impl->audio_stream->time_base = a->time_base;
    if ((rc = lav.avcodec_parameters_from_context(impl->audio_stream->codecpar, a)) < 0)
      return std::unexpected(mf_error("attr", rc));
    impl->sound->format = a->sample_fmt;
    impl->sound->sample_rate = a->sample_rate;
    impl->sound->nb_samples = a->frame_size;
    if ((rc = lav.av_channel_layout_copy(&impl->sound->ch_layout, &a->ch_layout)) < 0 ||
        (rc = lav.av_frame_get_buffer(impl->sound.get(), 0)) < 0)
      return std::unexpected(mf_error("media type", rc));
  }

  // The output: the staged file only ("file:" keeps the name a plain path).
  AVDictionary* io_opts = nullptr;
  lav.av_dict_set(&io_opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + impl->file.temp().string();
  rc = lav.avio_open2(&impl->fmt->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_opts);
  lav.av_dict_free(&io_opts);
  if (rc < 0) return std::unexpected(mf_error("MFCreateSinkWriterFromURL", rc));
  if ((rc = lav.avformat_write_header(impl->fmt, nullptr)) < 0)
    return std::unexpected(mf_error("BeginWriting", rc));
  impl->header_written = true;

  impl->description = encoder_friendly_name(v).value_or("libav " + codec_name);
  return std::unique_ptr<MfSink>(new MfSink(std::move(impl)));
}

MediaResult<void> MfSink::write_video(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                      std::size_t stride) {
  Impl& s = *impl_;
  if (s.finished) return std::unexpected(MediaError::msg("output already finished"));
  const std::size_t w = s.settings.width, h = s.settings.height, ch = (h + 1) / 2;
  // Rows the picture needs: the last one only up to its payload.
  if (stride < w || (h && y.size() < (h - 1) * stride + w) || (ch && uv.size() < (ch - 1) * stride + w))
    return std::unexpected(MediaError::msg("frame planes too small for the export size"));

  AVFrame* f = s.picture.get();
  if (const int rc = lav.av_frame_make_writable(f); rc < 0)
    return std::unexpected(mf_error("Lock", rc));
  for (std::size_t r = 0; r < h; ++r)
    std::copy_n(y.data() + r * stride, w, f->data[0] + r * static_cast<std::size_t>(f->linesize[0]));
  if (f->format == AV_PIX_FMT_NV12) {
    for (std::size_t r = 0; r < ch; ++r)
      std::copy_n(uv.data() + r * stride, w, f->data[1] + r * static_cast<std::size_t>(f->linesize[1]));
  } else {
    // Planar 4:2:0: the interleaved CbCr row splits into the two planes.
    for (std::size_t r = 0; r < ch; ++r) {
      const std::uint8_t* src = uv.data() + r * stride;
      std::uint8_t* cb = f->data[1] + r * static_cast<std::size_t>(f->linesize[1]);
      std::uint8_t* cr = f->data[2] + r * static_cast<std::size_t>(f->linesize[2]);
      for (std::size_t k = 0; k < w / 2; ++k) cb[k] = src[2 * k], cr[k] = src[2 * k + 1];
    }
  }
  const std::int64_t time = video_sample_time(s.frames, s.settings.fps_num, s.settings.fps_den);
  const std::int64_t duration = video_sample_time(s.frames + 1, s.settings.fps_num, s.settings.fps_den) - time;
  f->pts = time;
  f->pkt_duration = duration;
  s.durations[time] = duration;
  if (const int rc = lav.avcodec_send_frame(s.video.get(), f); rc < 0) {
    s.durations.erase(time);
    return std::unexpected(mf_error("WriteSample video", rc));
  }
  // The encoder holds the frame now: a failure while muxing still counts it,
  // so that the next frame never reuses this time stamp.
  ++s.frames;
  return s.drain(s.video.get(), s.video_stream, "WriteSample video");
}

MediaResult<void> MfSink::write_audio(std::span<const float> samples) {
  Impl& s = *impl_;
  if (s.finished) return std::unexpected(MediaError::msg("output already finished"));
  if (!s.audio || samples.size() < 2) return {};
  const std::size_t frames = samples.size() / 2;  // a trailing odd sample is dropped
  const std::size_t old = s.pending.size();
  s.pending.resize(old + frames * 2);
  for (std::size_t i = 0; i < frames * 2; ++i) s.pending[old + i] = pcm16_from_float(samples[i]);
  s.audio_frames += frames;
  const auto whole = static_cast<std::size_t>(s.audio->frame_size);
  while (s.pending.size() / 2 >= whole)
    if (auto ok = s.encode_audio(static_cast<int>(whole)); !ok) return ok;
  return {};
}

MediaResult<void> MfSink::finish() {
  Impl& s = *impl_;
  if (s.finished) return std::unexpected(MediaError::msg("output already finished"));
  s.finished = true;
  auto fail = [&](MediaError e) -> MediaResult<void> {
    s.close_output();
    s.release_codecs();
    s.file.discard();
    return std::unexpected(std::move(e));
  };
  // The encoders' delayed packets: video, then the audio's last short frame.
  if (int rc = lav.avcodec_send_frame(s.video.get(), nullptr); rc < 0)
    return fail(mf_error("Finalize", rc));
  if (auto ok = s.drain(s.video.get(), s.video_stream, "Finalize"); !ok) return fail(ok.error());
  if (s.audio) {
    if (!s.pending.empty())
      if (auto ok = s.encode_audio(static_cast<int>(s.pending.size() / 2)); !ok) return fail(ok.error());
    if (int rc = lav.avcodec_send_frame(s.audio.get(), nullptr); rc < 0)
      return fail(mf_error("Finalize", rc));
    if (auto ok = s.drain(s.audio.get(), s.audio_stream, "Finalize"); !ok) return fail(ok.error());
  }
  if (int rc = lav.av_write_trailer(s.fmt); rc < 0) return fail(mf_error("Finalize", rc));
  if (int rc = lav.avio_closep(&s.fmt->pb); rc < 0) return fail(mf_error("Finalize", rc));
  s.close_output();
  s.release_codecs();
  if (auto done = s.file.commit(); !done) return std::unexpected(MediaError::codec(done.error()));
  return {};
}

std::string MfSink::description() const { return impl_->description; }

}  // namespace zinvo
