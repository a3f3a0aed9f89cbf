// Rows of the table against ffmpeg (see against_ffmpeg.hpp) for colours and
// depths as the pictures state them: HLG that only each picture's
// alternative transfer flags, untagged SD, PQ with unspecified primaries in
// 8 and 10 bits, PQ in RGB samples and 12-bit HEVC. Each is the SDR test
// picture made the way cameras, phones and encoders write it, and ffmpeg's
// reading converts it to BT.709 with zscale (told BT.2020 primaries where
// the file leaves them unspecified).
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

const std::string kPicture = "smptehdbars=size=256x144:rate=25";
const std::string kSdr = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,";

// ffmpeg's conversion to BT.709 at limited range; `source` names what the
// file leaves for zscale to guess.
std::string to_bt709(const std::string& source = "") {
  return "zscale=" + source + "t=bt709:p=bt709:m=bt709:r=limited:npl=100,format=yuv420p";
}

// The SDR test picture converted to `trc` with BT.2020 primaries and matrix
// (`matrix` "gbr" for RGB samples), in `format`.
std::vector<std::string> hdr_input(const std::string& trc, const std::string& format,
                                   const std::string& matrix = "bt2020nc") {
  return {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
          kSdr + "zscale=t=" + trc + ":p=bt2020:m=" + matrix + (matrix == "gbr" ? ":r=full" : "") +
              ":npl=100,format=" + format};
}

// 8-bit H.264 or 10-bit HEVC PQ whose headers say the colour primaries
// `primaries` (2 unspecified; 13 is unspecified to libavcodec too).
std::vector<std::string> pq_with_primaries(int primaries, bool ten_bit) {
  std::vector<std::string> a = hdr_input("smpte2084", ten_bit ? "yuv420p10le" : "yuv420p");
  const std::string codes = "colour_primaries=" + std::to_string(primaries) +
                            ":transfer_characteristics=16:matrix_coefficients=9";
  if (ten_bit)
    a.insert(a.end(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-bsf:v", "hevc_metadata=" + codes});
  else
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-bsf:v", "h264_metadata=" + codes});
  return a;
}

// The SDR test picture in 12-bit HEVC with the transfer `trc` (BT.709's
// primaries and matrix for SDR, BT.2020's otherwise).
std::vector<std::string> hevc12(const std::string& trc) {
  const bool sdr = trc == "bt709";
  const std::string p = sdr ? "bt709" : "bt2020", m = sdr ? "bt709" : "bt2020nc";
  return {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
          kSdr + "zscale=t=" + trc + ":p=" + p + ":m=" + m + ":npl=100,format=yuv420p12le", "-c:v", "libx265",
          "-x265-params", "log-level=error:colorprim=" + p + ":transfer=" + trc + ":colormatrix=" + m};
}

// SMPTE bars of SD size with no colour description, as old camcorder and
// DVD footage comes: ffmpeg (and players) read them as BT.601.
std::vector<std::string> untagged_bars(const std::string& size) {
  return {"-f", "lavfi", "-i", "smptebars=size=" + size + ":rate=25", "-t", "0.2", "-c:v", "libx264", "-preset",
          "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"};
}

// PQ is tone mapped where ffmpeg's zscale clips, so its pictures stay some
// dB further from ffmpeg's (33 to 37 dB, the others 46) in the brightest
// bars; read unconverted they are about 12 dB from it, and HLG read as SDR
// about 16.
const Row kColourRows[] = {
    {.name = "hlg-by-pictures.mp4",
     .make = [] {
       auto a = hdr_input("arib-std-b67", "yuv420p10le");
       a.insert(a.end(), {"-c:v", "libx265", "-x265-params",
                          "log-level=error:colorprim=bt2020:transfer=bt2020-10:colormatrix=bt2020nc:atc-sei=18:"
                          "pic-struct=0"});
       return a;
     }(),
     .picture_db = 40.0, .picture_chain = to_bt709(), .depth = 10},
    {.name = "untagged-480.mp4", .make = untagged_bars("720x480"), .picture_db = 40.0, .depth = 8},
    {.name = "untagged-576.mp4", .make = untagged_bars("720x576"), .picture_db = 40.0, .depth = 8},
    {.name = "pq-primaries-2-8bit.mp4", .make = pq_with_primaries(2, false), .picture_db = 30.0,
     .picture_chain = to_bt709("pin=bt2020:"), .depth = 8},
    {.name = "pq-primaries-13-8bit.mp4", .make = pq_with_primaries(13, false), .picture_db = 30.0,
     .picture_chain = to_bt709("pin=bt2020:"), .depth = 8},
    {.name = "pq-primaries-2-10bit.mp4", .make = pq_with_primaries(2, true), .picture_db = 30.0,
     .picture_chain = to_bt709("pin=bt2020:"), .depth = 10},
    {.name = "pq-primaries-13-10bit.mp4", .make = pq_with_primaries(13, true), .picture_db = 30.0,
     .picture_chain = to_bt709("pin=bt2020:"), .depth = 10},
    {.name = "pq-gbr.mp4",
     .make = [] {
       auto a = hdr_input("smpte2084", "gbrp10le", "gbr");
       a.insert(a.end(), {"-c:v", "libx265", "-x265-params",
                          "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=gbr", "-color_primaries",
                          "bt2020", "-color_trc", "smpte2084", "-colorspace", "rgb"});
       return a;
     }(),
     .picture_db = 30.0, .picture_chain = to_bt709(), .depth = 10},
    {.name = "hevc12-hlg.mp4", .make = hevc12("arib-std-b67"), .picture_db = 40.0, .picture_chain = to_bt709(),
     .depth = 10},
    {.name = "hevc12-pq.mp4", .make = hevc12("smpte2084"), .picture_db = 30.0, .picture_chain = to_bt709(),
     .depth = 10},
    {.name = "hevc12-sdr.mp4", .make = hevc12("bt709"), .picture_db = 30.0, .depth = 10},
};

INSTANTIATE_TEST_SUITE_P(Colour, AgainstFfmpeg, ::testing::ValuesIn(kColourRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
