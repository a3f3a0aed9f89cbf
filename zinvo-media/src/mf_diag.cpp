// The in-process reader's diagnostic log over libavformat, libavcodec and
// libswscale: open without and with a hardware device, the stream's coded
// format, and whether each output format could be delivered.
#include "zinvo/media/mf_diag.hpp"

#include <cstdio>

#include "zinvo/media/av_api.hpp"
#include "zinvo/media/mf.hpp"

namespace {
// The libav functions; mf_startup loads them.
const zinvo::av::Api& lav = zinvo::av::api();
}  // namespace

namespace zinvo {

namespace {

constexpr std::array<std::uint8_t, 8> kFourccTail{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint32_t fourcc_value(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  lav.av_strerror(code, text, sizeof text);
  return text;
}

// A text in double quotes with quotes, backslashes and control characters
// escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The FourCC that names a stream's coded format.
std::uint32_t codec_fourcc(const AVCodecParameters* par) {
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      return fourcc_value("H264");
    case AV_CODEC_ID_HEVC:
      return fourcc_value("HEVC");
    case AV_CODEC_ID_AV1:
      return fourcc_value("AV01");
    case AV_CODEC_ID_VP9:
      return fourcc_value("VP90");
    case AV_CODEC_ID_RAWVIDEO:
      if (unsigned tag = lav.avcodec_pix_fmt_to_codec_tag(static_cast<AVPixelFormat>(par->format)))
        return tag;
      break;
    default:
      break;
  }
  const AVCodecTag* const riff[] = {lav.avformat_get_riff_video_tags(), nullptr};
  if (unsigned tag = lav.av_codec_get_tag(riff, par->codec_id)) return tag;
  return par->codec_tag;
}

// The stream's profile as the platform numbers it (0 when unknown): H.264
// by its profile_idc (66 Baseline, 77 Main, 100 High; libav's constrained
// and intra flags dropped), other codecs by libav's number, which for HEVC
// is the same (1 Main, 2 Main 10).
unsigned profile_number(const AVCodecParameters* par) {
  if (par->profile < 0) return 0;
  if (par->codec_id == AV_CODEC_ID_H264) return static_cast<unsigned>(par->profile) & 0xFF;
  return static_cast<unsigned>(par->profile);
}

struct CodecFree {
  void operator()(AVCodecContext* c) const { lav.avcodec_free_context(&c); }
};

}  // namespace

SubtypeGuid fourcc_guid(std::uint32_t first_field) {
  return {first_field, 0x0000, 0x0010, kFourccTail};
}
SubtypeGuid fourcc_guid(const char (&fourcc)[5]) { return fourcc_guid(fourcc_value(fourcc)); }

std::string subtype_name(const SubtypeGuid& g) {
  static const std::pair<SubtypeGuid, const char*> table[] = {
      {fourcc_guid("NV12"), "NV12"}, {fourcc_guid("P010"), "P010"},
      {fourcc_guid("HEVC"), "HEVC"}, {fourcc_guid("HEVS"), "HEVC_ES"},
      {fourcc_guid("H264"), "H264"}, {fourcc_guid("AV01"), "AV1"},
      {fourcc_guid("VP90"), "VP90"}, {fourcc_guid("YUY2"), "YUY2"},
      {fourcc_guid("IYUV"), "IYUV"}, {fourcc_guid("I420"), "I420"},
      {fourcc_guid(22), "RGB32"},    {fourcc_guid(21), "ARGB32"},
  };
  for (const auto& [guid, name] : table)
    if (guid == g) return name;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

struct HwDevice {
  AVBufferRef* ref = nullptr;
  AVHWDeviceType type = AV_HWDEVICE_TYPE_NONE;
};

void HwDeviceFree::operator()(HwDevice* d) const {
  if (d) lav.av_buffer_unref(&d->ref);
  delete d;
}

std::unique_ptr<HwDevice, HwDeviceFree> create_hw_device() {
  if (!mf_startup()) return nullptr;
  for (AVHWDeviceType t = lav.av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
       t != AV_HWDEVICE_TYPE_NONE; t = lav.av_hwdevice_iterate_types(t)) {
    // VDPAU's loader prints to standard error on displays without its
    // driver; VA-API serves the same hardware (as the source skips it).
    if (t == AV_HWDEVICE_TYPE_VDPAU) continue;
    AVBufferRef* ref = nullptr;
    if (lav.av_hwdevice_ctx_create(&ref, t, nullptr, nullptr, 0) >= 0) {
      std::unique_ptr<HwDevice, HwDeviceFree> d(new HwDevice);
      d->ref = ref;
      d->type = t;
      return d;
    }
  }
  return nullptr;
}

namespace {

// The first device among the decoder's own hardware configurations that opens.
std::unique_ptr<HwDevice, HwDeviceFree> device_for(const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* cfg = lav.avcodec_get_hw_config(codec, i);
    if (!cfg) return nullptr;
    if (!(cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
    AVBufferRef* ref = nullptr;
    if (lav.av_hwdevice_ctx_create(&ref, cfg->device_type, nullptr, nullptr, 0) < 0) continue;
    std::unique_ptr<HwDevice, HwDeviceFree> d(new HwDevice);
    d->ref = ref;
    d->type = cfg->device_type;
    return d;
  }
}

}  // namespace

std::string open_mf_reader(const std::filesystem::path& path) {
  if (auto ok = mf_startup(); !ok) return "init: " + ok.error().message();
  std::string log;
  const auto line = [&](std::string text) { log += text + "\n"; };
  for (bool hw : {false, true}) {
    const std::string h = hw ? "true" : "false";
    // The hardware attempt looks for a device before it opens the file, so a
    // machine without one says so whatever the file holds.
    std::unique_ptr<HwDevice, HwDeviceFree> device;
    if (hw) {
      device = create_hw_device();
      if (!device) {
        line("no hardware device");
        continue;
      }
    }
    auto reader = mf_open_reader(path);
    if (!reader) {
      line("open (hw=" + h + "): " + reader.error().message());
      continue;
    }
    AVFormatContext* fmt = reader->get();
    const AVStream* st = nullptr;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* s = fmt->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        st = s;
        break;
      }
    }
    // The decoder needs a device of a kind it can use (one it cannot use
    // would silently decode in software): take the stream decoder's own.
    if (hw && st) {
      if (const AVCodec* codec = lav.avcodec_find_decoder(st->codecpar->codec_id)) {
        device = device_for(codec);
        if (!device) {
          line("no hardware device");
          continue;
        }
      }
    }
    // A demuxed stream has one coded format: native[0].
    if (st)
      line("hw=" + h + " native[0] " + subtype_name(fourcc_guid(codec_fourcc(st->codecpar))) +
           " profile " + std::to_string(profile_number(st->codecpar)));

    // The decoder as the reader would run it; its pictures' format before
    // conversion (a hardware decoder hands over NV12 or P010 surfaces).
    int open_error = 0;
    AVPixelFormat decoded = AV_PIX_FMT_NONE;
    if (!st) {
      open_error = AVERROR_STREAM_NOT_FOUND;
    } else if (const AVCodec* codec = lav.avcodec_find_decoder(st->codecpar->codec_id); !codec) {
      open_error = AVERROR_DECODER_NOT_FOUND;
    } else {
      std::unique_ptr<AVCodecContext, CodecFree> ctx(lav.avcodec_alloc_context3(codec));
      int rc = ctx ? lav.avcodec_parameters_to_context(ctx.get(), st->codecpar) : AVERROR(ENOMEM);
      if (rc >= 0 && device) ctx->hw_device_ctx = lav.av_buffer_ref(device->ref);
      if (rc >= 0) rc = lav.avcodec_open2(ctx.get(), codec, nullptr);
      if (rc < 0) {
        open_error = rc;
      } else if (device) {
        const AVPixFmtDescriptor* d =
            lav.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(st->codecpar->format));
        decoded = d && d->comp[0].depth > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
      } else {
        decoded = static_cast<AVPixelFormat>(st->codecpar->format);
      }
    }
    const std::pair<const char*, AVPixelFormat> outputs[] = {{"NV12", AV_PIX_FMT_NV12},
                                                             {"P010", AV_PIX_FMT_P010LE},
                                                             {"IYUV", AV_PIX_FMT_YUV420P},
                                                             {"YUY2", AV_PIX_FMT_YUYV422},
                                                             {"RGB32", AV_PIX_FMT_BGR0}};
    for (const auto& [name, target] : outputs) {
      const SubtypeGuid guid =
          std::string_view(name) == "RGB32" ? fourcc_guid(22) : fourcc_guid(fourcc_value(name));
      std::string outcome = "Ok(())";
      if (open_error) {
        outcome = "Err(" + quoted(av_text(open_error)) + ")";
      } else if (decoded == AV_PIX_FMT_NONE || !lav.sws_isSupportedInput(decoded) ||
                 !lav.sws_isSupportedOutput(target)) {
        outcome = "Err(" + quoted(av_text(AVERROR(ENOSYS))) + ")";
      }
      line("hw=" + h + " set " + subtype_name(guid) + " -> " + outcome);
    }
  }
  return log;
}

}  // namespace zinvo
