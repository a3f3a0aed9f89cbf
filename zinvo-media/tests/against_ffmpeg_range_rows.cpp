// Rows of the table against ffmpeg (see against_ffmpeg.hpp) for recordings
// joined from pieces of other sample ranges: full range then limited and
// back, in H.264 and HEVC, in 8 and 10 bits, with the matrix changing too,
// and HLG after either. A picture of a later piece is held against that
// piece alone as ffmpeg reads it, whichever range the first piece set for
// the cache.
#include "against_ffmpeg.hpp"

namespace zinvo::testing::against_ffmpeg {
namespace {

// One second of SD-sized bars, lossless in a transport stream, coded in
// `codec` ("h264" or "hevc") at full or limited range, in `matrix` (a
// colour space ffmpeg names; empty: none stated, BT.601 at this size), in
// 10 bits when `ten_bit`.
std::vector<std::string> piece(const std::string& codec, bool full, const std::string& matrix = "",
                               bool ten_bit = false) {
  const std::string range = full ? "pc" : "tv";
  const std::string vf = (matrix.empty() ? "" : "setparams=colorspace=" + matrix + ",") + "scale=out_range=" +
                         range + (matrix.empty() ? "" : ":out_color_matrix=" + matrix) +
                         ",format=" + (ten_bit ? "yuv420p10le" : "yuv420p");
  std::vector<std::string> a = {"-f", "lavfi", "-i", "smptebars=size=160x96:rate=25", "-t", "1",
                                "-vf", vf, "-color_range", range};
  if (!matrix.empty()) a.insert(a.end(), {"-colorspace", matrix});
  if (codec == "hevc")
    a.insert(a.end(), {"-c:v", "libx265", "-x265-params",
                       std::string("log-level=error:lossless=1") + (full ? ":range=full" : "") +
                           (matrix.empty() ? "" : ":colormatrix=" + matrix)});
  else  // Each piece states its range: ffmpeg's decoder keeps an earlier piece's for one that states none.
    a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-bsf:v",
                       std::string("h264_metadata=video_full_range_flag=") + (full ? "1" : "0")});
  a.insert(a.end(), {"-f", "mpegts"});
  return a;
}

// The bars of `piece` at limited range, stated BT.709 and converted to HLG
// with BT.2020 primaries and matrix, in 8 bits as the piece before it, and
// joined after a piece at full range or not: a picture of the HLG piece
// against ffmpeg's zscale of that piece alone to BT.709.
Row hlg_after(const std::string& name, bool full) {
  const std::vector<std::string> hlg = {
      "-f", "lavfi", "-i", "smptebars=size=160x96:rate=25", "-t", "1", "-vf",
      "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
      "zscale=t=arib-std-b67:p=bt2020:m=bt2020nc:npl=100,format=yuv420p",
      "-c:v", "libx265", "-x265-params",
      "log-level=error:lossless=1:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc", "-f", "mpegts"};
  return {.name = name, .parts = {piece("hevc", full), hlg}, .backends = Backends(kBoth | kDefault),
          .picture_db = 30.0, .picture_chain = "zscale=t=bt709:p=bt709:m=bt709:r=limited:npl=100,format=yuv420p",
          .picture_frame = 30, .picture_reference = hlg, .picture_levels = 3};
}

// The pieces joined with `cat`, a picture of the last (the sixth of its
// 25) against that piece alone: within 3 levels where flat, as a piece
// read alone is (the edges of such small bars differ more where a matrix
// is converted, by the chroma filters).
Row joined(const std::string& name, std::vector<std::vector<std::string>> pieces) {
  const std::size_t frame = 25 * (pieces.size() - 1) + 5;
  std::vector<std::string> last = pieces.back();
  return {.name = name, .parts = std::move(pieces), .backends = Backends(kBoth | kDefault), .picture_db = 25.0,
          .picture_frame = frame, .picture_reference = std::move(last), .picture_levels = 3};
}

const Row kRangeRows[] = {
    joined("hevc-full-then-limited.ts", {piece("hevc", true), piece("hevc", false)}),
    joined("hevc-limited-then-full.ts", {piece("hevc", false), piece("hevc", true)}),
    joined("h264-full-then-limited.ts", {piece("h264", true), piece("h264", false)}),
    joined("h264-limited-then-full.ts", {piece("h264", false), piece("h264", true)}),
    // And back again.
    joined("hevc-full-limited-full.ts", {piece("hevc", true), piece("hevc", false), piece("hevc", true)}),
    joined("hevc-limited-full-limited.ts", {piece("hevc", false), piece("hevc", true), piece("hevc", false)}),
    // The matrix changes with the range: BT.601 full range, then BT.709
    // limited, and the other way.
    joined("hevc-601-full-then-709-limited.ts", {piece("hevc", true, "smpte170m"), piece("hevc", false, "bt709")}),
    joined("hevc-709-limited-then-601-full.ts", {piece("hevc", false, "bt709"), piece("hevc", true, "smpte170m")}),
    joined("h264-601-full-then-709-limited.ts", {piece("h264", true, "smpte170m"), piece("h264", false, "bt709")}),
    // An HLG piece after either: converted into the first piece's BT.601
    // (and its range), as ffmpeg's zscale converts it to BT.709 alone.
    hlg_after("hevc-full-then-hlg.ts", true),
    hlg_after("hevc-limited-then-hlg.ts", false),
    // 10 bits, which ffmpeg passes at the range they are coded in.
    joined("hevc10-full-then-limited.ts", {piece("hevc", true, "", true), piece("hevc", false, "", true)}),
    joined("hevc10-limited-then-full.ts", {piece("hevc", false, "", true), piece("hevc", true, "", true)}),
};

INSTANTIATE_TEST_SUITE_P(Range, AgainstFfmpeg, ::testing::ValuesIn(kRangeRows), row_name);

}  // namespace
}  // namespace zinvo::testing::against_ffmpeg
