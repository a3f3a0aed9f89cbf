// Rows of the table against ffmpeg (see against_ffmpeg.hpp) for colours and
// depths as the pictures state them: HLG that only each picture's
// alternative transfer flags, untagged SD, PQ with unspecified primaries in
// 8 and 10 bits, PQ in RGB samples and 12-bit HEVC, every matrix the
// converter reads (ICtCp among them) over HDR and SDR, BT.2020 primaries
// under other SDR transfers, RGB's matrix over Y'CbCr samples, those it
// refuses by name, and a colour that changes part way. Each is the SDR test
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

// Bars in BT.2020 primaries over `trc` (HLG unless given) whose matrix is
// `matrix` (zscale's name or number), tagged `tag` for x265 (the same name
// unless given).
std::vector<std::string> hlg_with_matrix(const std::string& matrix, const std::string& tag = "",
                                         const std::string& trc = "arib-std-b67") {
  return {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
          kSdr + "zscale=t=" + trc + ":p=bt2020:m=" + matrix + ":npl=100,format=yuv420p10le", "-c:v", "libx265",
          "-x265-params",
          "log-level=error:colorprim=bt2020:transfer=" + trc + ":colormatrix=" + (tag.empty() ? matrix : tag)};
}

// The bars made in the primaries `p`, the transfer `t` and the matrix
// `zm` (zscale's names) from BT.709 and coded as 8-bit H.264 whose headers
// say them (`code` the matrix's code point), as encoders and editors that
// write such code points make them.
std::vector<std::string> sdr_in(const std::string& p, const std::string& t, const std::string& code,
                                const std::string& zm) {
  const std::string pc = p == "bt2020" ? "9" : "1";
  const std::string tc = t == "smpte170m" ? "6" : t == "iec61966-2-1" ? "13" : "1";
  return {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
          kSdr + "zscale=t=" + t + ":p=" + p + ":m=" + (code == "11" ? "bt709" : zm) + ":npl=100,format=yuv420p",
          "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-bsf:v",
          "h264_metadata=colour_primaries=" + pc + ":transfer_characteristics=" + tc + ":matrix_coefficients=" + code};
}

// The same bars in ICtCp over `trc`.
std::vector<std::string> ictcp(const std::string& trc) {
  return {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
          kSdr + "zscale=t=" + trc + ":p=bt2020:m=ictcp:npl=100,format=yuv420p10le", "-c:v", "libx265",
          "-x265-params", "log-level=error:colorprim=bt2020:transfer=" + trc + ":colormatrix=ictcp"};
}

// One piece of a recording joined from pieces: HD bars in lossless 10-bit
// HEVC in a transport stream, BT.709 or made from them with zscale's
// `convert` (so its pictures are held against the SDR ones they were made
// from), tagged `tags` for x265. Large bars: the converter's chroma
// filters mix the colours of neighbouring bars over some pixels, in the
// HLG piece's own matrix.
std::vector<std::string> joined_piece(const std::string& picture, const std::string& source,
                                      const std::string& convert, const std::string& tags) {
  return {"-f", "lavfi", "-i", picture, "-t", "0.2", "-vf",
          source + (convert.empty() ? "" : convert + ",") + "format=yuv420p10le", "-c:v", "libx265",
          "-x265-params", "log-level=error:lossless=1" + tags, "-f", "mpegts"};
}

// A piece whose HEVC headers are rewritten by `metadata`.
std::vector<std::string> relabelled(std::vector<std::string> piece, const std::string& metadata) {
  piece.insert(piece.end() - 2, {"-bsf:v", "hevc_metadata=" + metadata});
  return piece;
}

const std::string kHdBars = "smptebars=size=1280x720:rate=25";
const std::string kSdBars = "smptebars=size=720x576:rate=25";
const std::string kSd = "setparams=color_primaries=bt470bg:color_trc=smpte170m:colorspace=smpte170m:range=tv,";
const std::string kToHlg = "zscale=t=arib-std-b67:p=bt2020:m=bt2020nc:npl=100";
const std::string kHlgTags = ":colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc";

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
    // ICtCp, which zscale reads, over PQ and HLG.
    {.name = "ictcp-pq.mp4", .make = ictcp("smpte2084"), .picture_db = 30.0, .picture_chain = to_bt709(),
     .depth = 10},
    {.name = "ictcp-hlg.mp4", .make = ictcp("arib-std-b67"), .picture_db = 40.0, .picture_chain = to_bt709(),
     .depth = 10},
    // The other matrices zscale reads, as the file states them.
    {.name = "hlg-matrix-fcc.mp4", .make = hlg_with_matrix("fcc"), .picture_db = 40.0,
     .picture_chain = to_bt709()},
    {.name = "hlg-matrix-bt470bg.mp4", .make = hlg_with_matrix("bt470bg"), .picture_db = 40.0,
     .picture_chain = to_bt709()},
    {.name = "hlg-matrix-smpte170m.mp4", .make = hlg_with_matrix("smpte170m"), .picture_db = 40.0,
     .picture_chain = to_bt709()},
    {.name = "hlg-matrix-smpte240m.mp4", .make = hlg_with_matrix("7", "smpte240m"), .picture_db = 40.0,
     .picture_chain = to_bt709()},
    {.name = "hlg-matrix-ycgco.mp4", .make = hlg_with_matrix("ycgco"), .picture_db = 40.0,
     .picture_chain = to_bt709()},
    // (zimg's constant-luminance matrix takes BT.2020's own transfer.)
    {.name = "bt2020-matrix-bt2020c.mp4", .make = hlg_with_matrix("bt2020c", "", "bt2020-10"),
     .picture_db = 40.0, .picture_chain = to_bt709()},
    {.name = "hlg-matrix-chroma-derived-nc.mp4", .make = hlg_with_matrix("chroma-derived-nc"),
     .picture_db = 40.0, .picture_chain = to_bt709()},
    {.name = "hlg-matrix-chroma-derived-c.mp4", .make = hlg_with_matrix("chroma-derived-c"),
     .picture_db = 40.0, .picture_chain = to_bt709()},
    // A matrix the converter cannot read (Y'D'zD'x) is refused by name,
    // over any transfer, and so is one it cannot read over the transfer
    // stated (zimg's constant-luminance BT.2020 over HLG and PQ, where
    // ffmpeg's zscale fails too).
    {.name = "hlg-matrix-smpte2085.mp4", .make = hlg_with_matrix("bt2020nc", "smpte2085"),
     .error = "colour matrix 11 (SMPTE ST 2085) over transfer 18 (HLG) cannot be converted to BT.709"},
    {.name = "sdr-matrix-smpte2085.mp4", .make = sdr_in("bt709", "smpte170m", "11", "bt709"),
     .error = "colour matrix 11 (SMPTE ST 2085) over transfer 6 (SMPTE 170M) cannot be converted to BT.709"},
    {.name = "hlg-matrix-bt2020c.mp4", .make = hlg_with_matrix("bt2020nc", "bt2020c"),
     .error = "colour matrix 10 (BT.2020 constant luminance) over transfer 18 (HLG) cannot be converted to BT.709"},
    {.name = "pq-matrix-bt2020c.mp4", .make = hlg_with_matrix("bt2020nc", "bt2020c", "smpte2084"),
     .error = "colour matrix 10 (BT.2020 constant luminance) over transfer 16 (PQ) cannot be converted to BT.709"},
    // BT.2020 primaries under any SDR transfer zscale reads (BT.601's and
    // sRGB's as well as BT.2020's own), and SDR in a matrix no colour
    // description of the cache names (YCgCo, FCC, BT.2020 constant
    // luminance, the chromaticity-derived ones): converted to BT.709 as
    // ffmpeg's zscale converts them.
    {.name = "bt2020-trc6.mp4", .make = sdr_in("bt2020", "smpte170m", "9", "bt2020nc"), .picture_db = 40.0,
     .picture_chain = to_bt709(), .picture_levels = 16, .depth = 8},
    {.name = "bt2020-trc13.mp4", .make = sdr_in("bt2020", "iec61966-2-1", "9", "bt2020nc"), .picture_db = 40.0,
     .picture_chain = to_bt709(), .picture_levels = 16, .depth = 8},
    {.name = "sdr-matrix-ycgco.mp4", .make = sdr_in("bt709", "bt709", "8", "ycgco"), .picture_db = 35.0,
     .picture_chain = to_bt709(), .picture_levels = 16},
    {.name = "sdr-matrix-fcc.mp4", .make = sdr_in("bt709", "bt709", "4", "fcc"), .picture_db = 35.0,
     .picture_chain = to_bt709(), .picture_levels = 16},
    {.name = "sdr-matrix-bt2020c.mp4", .make = sdr_in("bt709", "bt709", "10", "bt2020c"), .picture_db = 35.0,
     .picture_chain = to_bt709(), .picture_levels = 16},
    {.name = "sdr-matrix-chroma-derived-nc.mp4", .make = sdr_in("bt709", "bt709", "12", "chroma-derived-nc"),
     .picture_db = 35.0, .picture_chain = to_bt709(), .picture_levels = 16},
    {.name = "sdr-matrix-chroma-derived-c.mp4", .make = sdr_in("bt709", "bt709", "13", "chroma-derived-c"),
     .picture_db = 35.0, .picture_chain = to_bt709(), .picture_levels = 16},
    // RGB's matrix stated over Y'CbCr samples, as mislabelled files say it:
    // read as an unstated matrix (BT.2020's for HLG, BT.601's for SD).
    {.name = "gbr-over-yuv-hlg.mp4",
     .make = [] {
       auto a = hlg_with_matrix("bt2020nc");
       a.insert(a.end(), {"-bsf:v", "hevc_metadata=matrix_coefficients=0"});
       return a;
     }(),
     .picture_db = 40.0, .picture_chain = to_bt709("min=bt2020nc:")},
    {.name = "gbr-over-yuv-sdr.mp4",
     .make = {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf", kSdr + "format=yuv420p", "-c:v", "libx264",
              "-preset", "ultrafast", "-qp", "0", "-bsf:v", "h264_metadata=matrix_coefficients=0"},
     .picture_db = 40.0},
    // SDR then HLG joined as a broadcast recording or a camera switching
    // profile gives them: a picture of the HLG piece against the SDR
    // pictures it was made from, read by its own colour into the BT.709 the
    // first picture set (ffmpeg's zscale of it: 32 dB).
    {.name = "sdr-then-hlg.ts",
     .parts = {joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
               joined_piece(kHdBars, kSdr, kToHlg, kHlgTags)},
     .picture_db = 30.0, .picture_frame = 7,
     .picture_reference = joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
     .depth = 10},
    // A later HLG piece that leaves its matrix unstated, or labels it RGB's
    // over Y'CbCr samples: BT.2020's, as on its own (the first piece's
    // BT.709 gave 30.2 dB), by both back ends.
    {.name = "sdr-then-hlg-unstated-matrix.ts",
     .parts = {joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
               relabelled(joined_piece(kHdBars, kSdr, kToHlg, kHlgTags), "matrix_coefficients=2")},
     .picture_db = 31.5, .picture_frame = 7,
     .picture_reference = joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
     .depth = 10},
    {.name = "sdr-then-hlg-gbr-label.ts",
     .parts = {joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
               relabelled(joined_piece(kHdBars, kSdr, kToHlg, kHlgTags), "matrix_coefficients=0")},
     .picture_db = 31.5, .picture_frame = 7,
     .picture_reference = joined_piece(kHdBars, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"),
     .depth = 10},
    // A ninth change into a matrix neither converts: refused by both.
    {.name = "nine-changes-then-smpte2085.ts",
     .parts = [] {
       std::vector<std::vector<std::string>> p;
       for (int i = 0; i < 9; ++i)
         p.push_back(i % 2 ? joined_piece(kPicture, kSdr, kToHlg, kHlgTags)
                           : joined_piece(kPicture, kSdr, "", ":colorprim=bt709:transfer=bt709:colormatrix=bt709"));
       p.push_back(joined_piece(kPicture, kSdr, kToHlg, ":colorprim=bt2020:transfer=arib-std-b67:colormatrix=smpte2085"));
       return p;
     }(),
     .error = "colour matrix 11 (SMPTE ST 2085) over transfer 18 (HLG) cannot be converted to BT.709"},
    // The same after untagged SD, which sets BT.601: the HLG piece is
    // converted into BT.601 as the probe says (ffmpeg's zscale into it:
    // 28.8 dB; into BT.709 and read as BT.601, 24.6).
    {.name = "sd-then-hlg.ts",
     .parts = {joined_piece(kSdBars, kSd, "", ""), joined_piece(kSdBars, kSd, kToHlg, kHlgTags)},
     .picture_db = 27.0, .picture_frame = 7,
     .picture_reference = joined_piece(kSdBars, kSd, "", ""), .depth = 10},
};

INSTANTIATE_TEST_SUITE_P(Colour, AgainstFfmpeg, ::testing::ValuesIn(kColourRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
