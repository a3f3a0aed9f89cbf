// Colour conversion of HDR and BT.2020 sources to BT.709: which streams are
// converted, the filters both back ends get, and files made by ffmpeg from
// an SDR test picture read back through both sources and the ingest, each
// measured against that picture and against ffmpeg's own zscale of the file.
#include "zinvo/media/color_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "samples.hpp"
#include "zinvo/codec/container.hpp"
#include "zinvo/codec/frame.hpp"
#include "zinvo/media/ffpipe.hpp"
#include "zinvo/media/ingest.hpp"
#include "zinvo/media/mf.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;
using C = ColorConversion;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

TEST(ColorConversion, HdrBt2020AndMatricesNoDescriptionNamesAreConverted) {
  const struct {
    StreamColor c;
    C want;
  } cases[] = {
      {{1, 1, 1, false}, C::None},       {{2, 2, 2, false}, C::None},
      {{6, 6, 6, false}, C::None},       {{5, 5, 6, true}, C::None},
      {{9, 9, 2, false}, C::None},       {{9, 9, 18, false}, C::Hlg},
      {{2, 2, 18, false}, C::Hlg},       {{9, 9, 16, true}, C::Pq},
      {{9, 1, 16, false}, C::Pq},        {{9, 9, 1, false}, C::Primaries},
      {{9, 9, 14, false}, C::Primaries}, {{9, 9, 15, false}, C::Primaries},
      {{1, 9, 1, false}, C::Primaries},
      // BT.2020 primaries whatever SDR transfer they state.
      {{9, 9, 6, false}, C::Primaries},  {{9, 9, 13, false}, C::Primaries},
      {{9, 9, 4, true}, C::Primaries},   {{10, 9, 14, false}, C::Primaries},
      // SDR in a matrix the pictures cannot be described in; BT.2020's own
      // and SMPTE 240M's are described.
      {{8, 1, 1, false}, C::Matrix},     {{4, 1, 6, false}, C::Matrix},
      {{10, 1, 1, false}, C::Matrix},    {{12, 1, 1, false}, C::Matrix},
      {{13, 5, 6, true}, C::Matrix},     {{8, 2, 2, false}, C::Matrix},
      {{9, 1, 1, false}, C::None},       {{7, 7, 7, false}, C::None},
      // RGB is converted as Y'CbCr is; plain RGB passes.
      {{0, 9, 18, true}, C::Hlg},        {{0, 9, 16, true}, C::Pq},
      {{0, 1, 13, true}, C::None},       {{0, 2, 2, true}, C::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.c.matrix, c.c.primaries, c.c.transfer}));
    EXPECT_EQ(color_conversion(c.c), c.want);
    EXPECT_EQ(color_filter(c.c, true).empty(), c.want == C::None);
  }
  // The source's own description goes to the converter; the output is
  // BT.709 at limited range, at the stream's depth.
  EXPECT_EQ(color_filter({9, 9, 18, true}, true),
            "zscale=tin=arib-std-b67:pin=bt2020:min=bt2020nc:rin=full:t=bt709:p=bt709:m=bt709:"
            "r=limited:npl=100,format=yuv420p10le");
  EXPECT_EQ(color_filter({2, 9, 14, false}, false),
            "zscale=tin=bt2020-10:pin=bt2020:min=bt2020nc:rin=limited:t=bt709:p=bt709:m=bt709:"
            "r=limited:npl=100,format=yuv420p");
  const std::string pq = color_filter({9, 9, 16, false}, true);
  EXPECT_NE(pq.find("tonemap=tonemap=mobius"), std::string::npos) << pq;
  EXPECT_TRUE(pq.ends_with("m=bt709:r=limited:npl=100,format=yuv420p10le")) << pq;
  // Linear light in the stream's own primaries, named so that a picture
  // whose primaries are unspecified still has a path to BT.709.
  EXPECT_TRUE(pq.starts_with("zscale=tin=smpte2084:pin=bt2020:min=bt2020nc:rin=limited:t=linear:"
                             "p=bt2020:npl=100,format=gbrpf32le,"))
      << pq;
  // RGB samples are full range.
  EXPECT_TRUE(color_filter({0, 9, 16, false}, true).starts_with(
      "zscale=tin=smpte2084:pin=bt2020:min=gbr:rin=full:"));
  // Each transfer by the converter's name; unstated primaries and transfer
  // of SDR as BT.709's.
  EXPECT_TRUE(color_filter({9, 9, 6, false}, false).starts_with("zscale=tin=smpte170m:pin=bt2020:min=bt2020nc:"));
  EXPECT_TRUE(color_filter({9, 9, 13, true}, false).starts_with("zscale=tin=iec61966-2-1:pin=bt2020:min=bt2020nc:rin=full:"));
  EXPECT_EQ(color_filter({8, 2, 2, false}, false),
            "zscale=tin=bt709:pin=bt709:min=ycgco:rin=limited:t=bt709:p=bt709:m=bt709:r=limited:npl=100,format=yuv420p");
}

TEST(ColorConversion, WhatTheFirstPictureStatesComesFirst) {
  // Backward-compatible HLG: BT.2020's SDR transfer in the stream, HLG in
  // each picture (its alternative transfer): converted as HLG.
  const StreamColor stream{9, 9, 14, false};
  EXPECT_EQ(color_conversion(stream), C::Primaries);  // pictures that say 14 too
  EXPECT_EQ(picture_color(stream, {9, 9, 18, false}, true), (StreamColor{9, 9, 18, false}));
  EXPECT_EQ(color_conversion(picture_color(stream, {9, 9, 18, false}, true)), C::Hlg);
  // What the picture leaves unspecified (2) or its range, the stream says.
  EXPECT_EQ(picture_color({5, 5, 6, true}, {2, 2, 2, false}, false), (StreamColor{5, 5, 6, true}));
  EXPECT_EQ(picture_color({2, 2, 2, true}, {1, 2, 1, false}, true), (StreamColor{1, 2, 1, false}));
}

TEST(ColorConversion, UnstatedAndReservedCodePoints) {
  const struct {
    StreamColor c;
    std::uint32_t w, h;
    StreamColor want;
  } cases[] = {
      // Untagged SD as players read it: BT.601, with 525-line primaries at
      // 480 and 486 lines and 625-line ones at 576; other SD sizes keep
      // their primaries unspecified. HD and wide pictures keep what they say.
      {{2, 2, 2, false}, 720, 480, {6, 6, 2, false}},
      {{2, 2, 2, false}, 720, 486, {6, 6, 2, false}},
      {{2, 2, 2, true}, 720, 576, {6, 5, 2, true}},
      {{2, 2, 2, false}, 640, 360, {6, 2, 2, false}},
      {{2, 2, 2, false}, 1280, 576, {2, 2, 2, false}},
      {{2, 2, 2, false}, 720, 578, {2, 2, 2, false}},
      {{2, 2, 2, false}, 1920, 1080, {2, 2, 2, false}},
      {{1, 1, 1, false}, 720, 480, {1, 1, 1, false}},  // stated: kept
      {{2, 1, 1, false}, 720, 576, {6, 1, 1, false}},
      {{0, 2, 2, true}, 720, 480, {0, 2, 2, true}},    // RGB is not Y'CbCr
      // HDR transfers: primaries not converted from are BT.2020's.
      {{9, 2, 16, false}, 256, 144, {9, 9, 16, false}},
      {{9, 13, 16, false}, 1920, 1080, {9, 9, 16, false}},
      {{9, 22, 16, false}, 1920, 1080, {9, 9, 16, false}},
      {{9, 0, 16, false}, 1920, 1080, {9, 9, 16, false}},
      {{9, 3, 18, false}, 1920, 1080, {9, 9, 18, false}},
      {{2, 2, 18, false}, 720, 576, {2, 9, 18, false}},
      {{9, 1, 16, false}, 1920, 1080, {9, 1, 16, false}},
      // Reserved code points are unspecified ones.
      {{3, 0, 0, false}, 1920, 1080, {2, 2, 2, false}},
      {{9, 9, 3, false}, 1920, 1080, {9, 9, 2, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.c.matrix, c.c.primaries,
                                                           c.c.transfer, int(c.w), int(c.h)}));
    EXPECT_EQ(assumed_color(c.c, c.w, c.h), c.want);
  }
  // A reserved transfer is described as an unspecified one, by either back
  // end; PQ with unspecified primaries has a conversion.
  EXPECT_EQ(described_color(assumed_color({9, 9, 0, false}, 64, 48)), (ColorInfo{9, 9, 1, false}));
  EXPECT_EQ(color_conversion(assumed_color({9, 2, 16, false}, 64, 48)), C::Pq);
}

TEST(ColorConversion, WhatTheSamplesAreComesBeforeWhatIsStated) {
  // RGB samples are RGB at full range, whatever is stated.
  EXPECT_EQ(color_for_samples({1, 9, 16, false}, true), (StreamColor{0, 9, 16, true}));
  // RGB's matrix over Y'CbCr samples is read as unstated: BT.601 at SD
  // size, BT.2020's for HDR (which the converter can read).
  EXPECT_EQ(color_for_samples({0, 1, 1, false}, false), (StreamColor{2, 1, 1, false}));
  EXPECT_EQ(assumed_color(color_for_samples({0, 2, 2, false}, false), 720, 576),
            (StreamColor{6, 5, 2, false}));
  const StreamColor hlg = assumed_color(color_for_samples({0, 9, 18, false}, false), 1920, 1080);
  EXPECT_FALSE(color_refusal(hlg));
  EXPECT_NE(color_filter(hlg, true).find("min=bt2020nc:rin=limited"), std::string::npos);
  // Any other matrix over Y'CbCr is kept.
  EXPECT_EQ(color_for_samples({14, 9, 16, true}, false), (StreamColor{14, 9, 16, true}));
}

TEST(ColorConversion, WhatTheConverterCannotReadIsRefusedByName) {
  const struct {
    StreamColor c;
    const char* refusal;  // the message; null: read
  } cases[] = {
      {{14, 9, 16, false}, nullptr},  // ICtCp over PQ and HLG
      {{14, 9, 18, false}, nullptr},
      {{8, 9, 18, false}, nullptr},   // YCgCo, converted as it is
      {{12, 9, 16, false}, nullptr},
      {{13, 9, 18, false}, nullptr},
      {{2, 9, 18, false}, nullptr},   // unstated: BT.2020's
      {{10, 9, 14, false}, nullptr},  // constant luminance over BT.2020's and BT.709's transfers
      {{10, 1, 6, false}, nullptr},
      {{9, 9, 8, false}, nullptr},    // every transfer zimg reads
      {{9, 9, 11, false}, nullptr},
      {{1, 1, 12, false}, nullptr},   // not converted: passes as before
      {{11, 9, 18, false}, "colour matrix 11 (SMPTE ST 2085) over transfer 18 (HLG) cannot be converted to BT.709"},
      {{11, 1, 1, false}, "colour matrix 11 (SMPTE ST 2085) over transfer 1 (BT.709) cannot be converted to BT.709"},
      {{15, 9, 16, false}, "colour matrix 15 (unknown) over transfer 16 (PQ) cannot be converted to BT.709"},
      {{14, 9, 1, false}, "colour matrix 14 (ICtCp) over transfer 1 (BT.709) cannot be converted: ICtCp is defined "
                          "over BT.2020 primaries with the PQ and HLG transfers only"},
      {{14, 1, 16, false}, "colour matrix 14 (ICtCp) over transfer 16 (PQ) cannot be converted: ICtCp"},
      {{14, 1, 2, false}, "colour matrix 14 (ICtCp) over transfer 2 (unstated) cannot be converted"},
      {{10, 9, 18, false},
       "colour matrix 10 (BT.2020 constant luminance) over transfer 18 (HLG) cannot be converted to BT.709"},
      {{10, 9, 16, false},
       "colour matrix 10 (BT.2020 constant luminance) over transfer 16 (PQ) cannot be converted to BT.709"},
      {{10, 1, 13, false},
       "colour matrix 10 (BT.2020 constant luminance) over transfer 13 (sRGB) cannot be converted to BT.709"},
      {{9, 9, 12, false},
       "colour matrix 9 (BT.2020 non-constant luminance) over transfer 12 (BT.1361 extended gamut) cannot be "
       "converted to BT.709"},
      {{8, 1, 17, false}, "colour matrix 8 (YCgCo) over transfer 17 (SMPTE ST 428) cannot be converted to BT.709"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.c.matrix, c.c.primaries, c.c.transfer}));
    const auto why = color_refusal(c.c);
    if (!c.refusal) {
      EXPECT_FALSE(why) << *why;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_EQ(why->rfind(c.refusal, 0), 0u) << *why;
  }
}

TEST(ColorConversion, LaterPicturesTakeOnlyAContainersCodePointsForThoseTheyLeaveOpen) {
  // The first picture states BT.709 itself: a later HLG picture without a
  // matrix has BT.2020's, as it has on its own; its primaries and transfer
  // it states.
  const StreamColor stream{1, 1, 1, false};
  const StreamColor unstated = unstated_color(stream, {1, 1, 1, false});
  EXPECT_EQ(unstated, (StreamColor{2, 2, 2, false}));
  EXPECT_EQ(assumed_color(picture_color(unstated, {2, 9, 18, false}, true), 1920, 1080), (StreamColor{2, 9, 18, false}));
  EXPECT_NE(color_filter(assumed_color(picture_color(unstated, {2, 9, 18, false}, true), 1920, 1080), true)
                .find("min=bt2020nc"),
            std::string::npos);
  // A container's description that no picture states holds for all.
  const StreamColor container{9, 9, 18, false};
  const StreamColor from = unstated_color(container, {2, 2, 2, false});
  EXPECT_EQ(from, container);
  EXPECT_EQ(picture_color(from, {2, 2, 2, false}, true), container);
  // Mixed: what the first picture stated is left open to later ones.
  EXPECT_EQ(unstated_color({9, 9, 14, true}, {9, 2, 18, false}), (StreamColor{2, 9, 2, true}));
  // The first picture reads the same from either.
  for (const StreamColor& first : {StreamColor{1, 1, 1, false}, StreamColor{2, 9, 18, false}, StreamColor{2, 2, 2, true}})
    EXPECT_EQ(picture_color(unstated_color(container, first), first, false), picture_color(container, first, false));
}

TEST(ColorConversion, PicturesIntoTheColourTheirStreamWasFirstDeliveredIn) {
  // Into the colour they are delivered in on their own, pictures get the
  // conversion they always had: a stream whose colour never changes is
  // read as before.
  const StreamColor plain[] = {{1, 1, 1, false}, {6, 5, 6, true}, {9, 9, 18, false}, {9, 9, 16, false},
                               {9, 9, 14, false}, {0, 1, 13, true}, {0, 9, 16, true}, {14, 9, 16, false}};
  for (const StreamColor& c : plain)
    for (const bool rgb : {false, true}) {
      const StreamColor s = color_for_samples(c, rgb);
      EXPECT_EQ(color_filter_to(s, rgb, delivered_color(s, rgb), true), color_filter(s, true));
    }
  // HLG after BT.709: converted to BT.709 as it would be on its own; after
  // BT.601, on into BT.601's matrix and primaries.
  EXPECT_EQ(color_filter_to({9, 9, 18, false}, false, {1, 1, 1, false}, false),
            color_filter({9, 9, 18, false}, false));
  const std::string into_601 = color_filter_to({9, 9, 18, false}, false, {6, 5, 1, false}, false);
  EXPECT_TRUE(into_601.starts_with(color_filter({9, 9, 18, false}, false) + ",zscale=tin=bt709:pin=bt709:min=bt709:"
                                                                          "rin=limited:t=bt709:p=bt470bg:m=smpte170m:"
                                                                          "r=limited"))
      << into_601;
  // BT.709 pictures after BT.601 ones: their matrix and primaries into
  // BT.601's; after HLG (delivered as BT.709), as decoded.
  EXPECT_TRUE(color_filter_to({1, 1, 1, false}, false, {6, 6, 1, false}, true)
                  .starts_with("zscale=tin=bt709:pin=bt709:min=bt709:rin=limited:t=bt709:p=smpte170m:m=smpte170m:"));
  EXPECT_EQ(color_filter_to({1, 1, 1, false}, false, {1, 1, 1, false}, true), "");
}

// A report of one video stream with these members.
ffpipe::ProbeReport video_report(const std::string& members) {
  return ffpipe::parse_probe_report(testing::probe_report({"\"codec_type\": \"video\", " + members}));
}

TEST(FfpipeProbeReport, ColourDescriptionOfTheVideoStream) {
  // The names ffprobe gives libavutil's code points.
  const auto stream = [](const std::string& pix, const std::string& range, const std::string& m,
                         const std::string& p, const std::string& t) {
    std::string members = "\"pix_fmt\": \"" + pix + "\"";
    for (const auto& [key, value] : {std::pair{"color_range", range}, {"color_space", m},
                                     {"color_primaries", p}, {"color_transfer", t}})
      if (!value.empty()) members += std::string(", \"") + key + "\": \"" + value + "\"";
    return video_report(members).color;
  };
  const struct {
    std::string pix, range, m, p, t;
    StreamColor want;
  } cases[] = {
      {"yuv420p10le", "tv", "bt2020nc", "bt2020", "arib-std-b67", {9, 9, 18, false}},
      {"yuv420p10le", "tv", "bt2020nc", "bt2020", "smpte2084", {9, 9, 16, false}},
      {"yuv420p10le", "pc", "bt2020nc", "bt2020", "bt2020-10", {9, 9, 14, true}},
      {"yuv420p", "tv", "bt709", "bt709", "bt709", {1, 1, 1, false}},
      {"yuvj420p", "pc", "bt470bg", "", "", {5, 2, 2, true}},
      {"yuv420p", "", "", "", "", {2, 2, 2, false}},
      {"yuv420p10le", "tv", "ictcp", "bt2020", "smpte2084", {14, 9, 16, false}},
      // Names it does not know leave the code point unspecified.
      {"yuv420p10le", "tv", "bt2020nc", "bt2020", "madeup", {9, 9, 2, false}},
      // "reserved" is a code point the readers read as unspecified.
      {"yuv420p", "tv", "bt2020nc", "reserved", "smpte2084", {9, 0, 16, false}},
      {"yuv420p", "tv", "bt2020nc", "bt2020", "reserved", {9, 9, 0, false}},
      {"gbrp10le", "pc", "gbr", "bt2020", "smpte2084", {0, 9, 16, true}},
      // RGB samples are RGB at full range, whatever the stream names; a GBR
      // matrix over Y'CbCr samples says nothing.
      {"rgb24", "pc", "", "", "", {0, 2, 2, true}},
      {"bgr0", "", "bt709", "bt709", "iec61966-2-1", {0, 1, 13, true}},
      {"yuv420p10le", "tv", "gbr", "bt2020", "smpte2084", {2, 9, 16, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(stream(c.pix, c.range, c.m, c.p, c.t), c.want) << c.pix << " " << c.m;
}

TEST(FfpipeProbeReport, SamplesOfMoreThan8BitsAreDeliveredAt10) {
  const struct {
    const char* pix;
    bool ten_bit;
  } cases[] = {
      {"yuv420p10le", true}, {"yuv420p12le", true}, {"yuv422p10le", true}, {"gbrp12le", true},
      {"yuv444p16le", true}, {"rgb48be", true},     {"p010le", true},      {"yuv420p", false},
      {"rgb565le", false},   {"rgb24", false},      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(video_report(std::string("\"pix_fmt\": \"") + c.pix + "\"").ten_bit, c.ten_bit) << c.pix;
}

TEST(FfpipeFirstPicture, ColourLineOfTheRunsOwnShowinfo) {
  const std::string tag = "0123abcd4567ef89";
  const StreamColor stream{9, 9, 14, false};
  const auto line = [&](const std::string& head, const std::string& fields) {
    return "[showinfo@" + head + " @ 0x55d6afaad800] " + fields;
  };
  const std::string hlg =
      "color_range:tv color_space:bt2020nc color_primaries:bt2020 color_trc:arib-std-b67";
  EXPECT_EQ(ffpipe::showinfo_color(line(tag, hlg), tag, stream), (StreamColor{9, 9, 18, false}));
  // What the picture leaves unknown the stream says, its range included.
  EXPECT_EQ(ffpipe::showinfo_color(line(tag, "color_range:unknown color_space:unknown "
                                             "color_primaries:unknown color_trc:unknown"),
                                   tag, {5, 5, 6, true}),
            (StreamColor{5, 5, 6, true}));
  // RGB's matrix over Y'CbCr samples says nothing, before the stream's is
  // taken; over RGB samples it is theirs. (Reserved: read as unspecified
  // later.)
  const std::string gbr = "color_range:pc color_space:gbr color_primaries:reserved color_trc:smpte2084";
  EXPECT_EQ(ffpipe::showinfo_color(line(tag, gbr), tag, {}), (StreamColor{2, 0, 16, true}));
  EXPECT_EQ(ffpipe::showinfo_color(line(tag, gbr), tag, {1, 1, 1, false}), (StreamColor{1, 0, 16, true}));
  EXPECT_EQ(ffpipe::showinfo_color(line(tag, gbr), tag, {1, 1, 1, false}, true), (StreamColor{0, 0, 16, true}));
  // Where the picture lies: its packet's byte offset and whether it is a
  // key frame, from the time line only.
  const auto place = ffpipe::showinfo_place(
      line(tag, "n:   3 pts: 120000 pts_time:0.12    pos:    12032 fmt:yuv420p sar:1/1 s:64x48 i:P iskey:1 type:I"),
      tag);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->pos, 12032);
  EXPECT_TRUE(place->key);
  const auto unknown = ffpipe::showinfo_place(line(tag, "n:   4 pts: 160000 pts_time:0.16 pos:       -1 fmt:yuv420p "
                                                       "iskey:0 type:B"),
                                              tag);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->pos, -1);
  EXPECT_FALSE(unknown->key);
  EXPECT_FALSE(ffpipe::showinfo_place(line(tag, hlg), tag));
  EXPECT_FALSE(ffpipe::showinfo_place(line("0123abcd4567ef8a", "n:   3 pts: 1 pos: 5 iskey:1"), tag));
  // Only the run's own filter's lines, from their start: another tag, the
  // time line, and the same words in a file's name or metadata say nothing.
  EXPECT_FALSE(ffpipe::showinfo_color(line("0123abcd4567ef8a", hlg), tag, stream));
  EXPECT_FALSE(ffpipe::showinfo_color(line(tag, "n:   0 pts:      0 pts_time:0"), tag, stream));
  EXPECT_FALSE(ffpipe::showinfo_color("    title           : " + line(tag, hlg), tag, stream));
  EXPECT_FALSE(ffpipe::showinfo_color(line("", hlg), "", stream));
  // The run decodes one picture and describes it with the tagged filter.
  std::string args;
  for (const std::string& a : ffpipe::first_picture_arguments("file:x", tag))
    args += (args.empty() ? "" : " ") + a;
  EXPECT_EQ(args, "-nostdin -hide_banner -nostats -v info -threads 1 -i file:x -map 0:V:0 -frames:v 1 -vf "
                  "showinfo@0123abcd4567ef89=checksum=0 -f null -");
}

TEST(FfpipeVideoArguments, HdrPicturesAreConvertedAndPlainOnesNot) {
  const std::string tag = "0123abcd4567ef89";
  // The child for a stream whose pictures state `picture` over what the
  // stream states.
  const auto args = [&](const std::string& members, const StreamColor& picture = {}) {
    std::string got;
    const auto seen = video_report(members);
    for (const std::string& a : ffpipe::video_arguments(
             seen, ffpipe::read_color(seen, picture_color(seen.color, picture, false)), "file:x", tag))
      got += (got.empty() ? "" : " ") + a;
    return got;
  };
  const std::string head = "-nostdin -hide_banner -nostats -v info -i file:x -map 0:V:0 -vf ";
  const std::string times = "settb=AVTB,showinfo@" + tag + "=checksum=0";
  const auto tail = [](const char* format) {
    return std::string(" -fps_mode passthrough -f yuv4mpegpipe -strict -1 -pix_fmt ") + format +
           " - -map 0:a:0? -c copy -f null -";
  };
  const std::string sdr =
      R"("pix_fmt": "yuv420p", "width": 64, "height": 48, "color_space": "bt709", "color_primaries": "bt709", "color_transfer": "bt709")";
  const std::string hlg =
      R"("pix_fmt": "yuv420p10le", "width": 64, "height": 48, "color_space": "bt2020nc", "color_primaries": "bt2020", "color_transfer": "arib-std-b67")";
  EXPECT_EQ(args(sdr), head + times + tail("yuv420p"));
  EXPECT_EQ(args(hlg), head + times + "," + color_filter({9, 9, 18, false}, true) + tail("yuv420p10le"));
  // The pictures' own colours over the stream's.
  EXPECT_EQ(args(R"("pix_fmt": "yuv420p10le", "width": 64, "height": 48)", {9, 9, 18, false}),
            head + times + "," + color_filter({9, 9, 18, false}, true) + tail("yuv420p10le"));
  // Deinterlaced first, described, converted, then made square.
  EXPECT_EQ(args(R"("pix_fmt": "yuv420p", "width": 720, "height": 576, "sample_aspect_ratio": "16:15", )"
                 R"("field_order": "tt", "color_space": "bt2020nc", "color_primaries": "bt2020", "color_transfer": "bt709")"),
            head + "bwdif=mode=send_frame:parity=tff:deint=all," + times + "," +
                color_filter({9, 9, 1, false}, false) + ",scale=768:576,setsar=1" + tail("yuv420p"));
  // RGB samples become BT.709 Y'CbCr at limited range.
  EXPECT_EQ(args(R"("pix_fmt": "rgb24", "width": 64, "height": 48)"),
            head + times + ",scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" + tail("yuv420p"));
}

// ---------------------------------------------------------------- files made by ffmpeg

constexpr std::uint32_t kW = 256, kH = 144;
const std::string kPicture = "smptehdbars=size=256x144:rate=25";

// An 8-bit 4:2:0 picture.
struct Yuv {
  std::vector<std::uint8_t> y, u, v;
};

// The file opened by the in-process reader and by the ffmpeg pipe; none
// (and a failure) when either cannot open it.
std::vector<std::unique_ptr<MediaSource>> both_sources(const fs::path& file) {
  std::vector<std::unique_ptr<MediaSource>> out;
  auto mf = MfSource::open(file);
  auto ff = FfmpegSource::open(file);
  if (!mf || !ff) {
    ADD_FAILURE() << file << ": " << (mf ? ff.error() : mf.error());
    return out;
  }
  out.push_back(std::move(*mf));
  out.push_back(std::move(*ff));
  return out;
}

// A file made by ffmpeg from `args`, once.
fs::path made(const std::string& name, const std::vector<std::string>& args) {
  return testing::made_by_ffmpeg("color", name, args);
}

// The SDR test picture encoded as a phone records it: converted by zscale
// to the transfer `trc` with BT.2020 primaries and matrix, coded as HEVC
// 10-bit (H.264 8-bit when `hevc` is false) and tagged so.
fs::path hdr_file(const std::string& trc, bool hevc = true) {
  const std::string name = trc + (hevc ? ".mp4" : "-8.mp4");
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
      "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,zscale=t=" + trc +
          ":p=bt2020:m=bt2020nc:npl=100,format=" + (hevc ? "yuv420p10le" : "yuv420p")};
  if (hevc)
    args.insert(args.end(), {"-c:v", "libx265", "-x265-params",
                             "log-level=error:colorprim=bt2020:transfer=" + trc +
                                 ":colormatrix=bt2020nc"});
  else
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "4"});
  args.insert(args.end(),
              {"-color_primaries", "bt2020", "-color_trc", trc, "-colorspace", "bt2020nc"});
  return made(name, args);
}

// The first picture of ffmpeg's output after `filters` (none: the lavfi
// input itself), as 8-bit 4:2:0.
Yuv ffmpeg_picture(const std::vector<std::string>& input, const std::string& filters) {
  std::vector<std::string> argv = {kFfmpeg, "-v", "error", "-nostdin"};
  argv.insert(argv.end(), input.begin(), input.end());
  if (!filters.empty()) argv.insert(argv.end(), {"-vf", filters});
  argv.insert(argv.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
  const auto r = testing::run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  Yuv p;
  const std::size_t luma = std::size_t{kW} * kH, chroma = luma / 4;
  if (r.out.size() < luma + 2 * chroma) return p;
  const auto* b = reinterpret_cast<const std::uint8_t*>(r.out.data());
  p.y.assign(b, b + luma);
  p.u.assign(b + luma, b + luma + chroma);
  p.v.assign(b + luma + chroma, b + luma + 2 * chroma);
  return p;
}

Yuv sdr_picture() { return ffmpeg_picture({"-f", "lavfi", "-i", kPicture}, ""); }

// What the ffmpeg program makes of the file with zscale back to BT.709;
// `source` names what the file leaves for zscale to guess.
Yuv ffmpeg_bt709(const fs::path& file, const std::string& source = "") {
  return ffmpeg_picture({"-i", file.string()},
                        "zscale=" + source + "t=bt709:p=bt709:m=bt709:r=limited:npl=100,format=yuv420p");
}

std::uint8_t to8(std::uint16_t ten) { return static_cast<std::uint8_t>(std::min(255, (ten + 2) >> 2)); }

// A delivered picture as 8-bit 4:2:0 (10-bit samples rounded).
Yuv from_frame(const VideoFrame& f) {
  Yuv p;
  const std::size_t w = f.width, h = f.height, cw = w / 2, ch = h / 2;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * f.stride_y + x;
      switch (f.layout) {
        case PixelLayout::Nv12:
        case PixelLayout::Planar8: p.y.push_back(f.y[i]); break;
        case PixelLayout::P010: p.y.push_back(to8(f.y_wide[i] >> 6)); break;
        case PixelLayout::Planar16: p.y.push_back(to8(f.y_wide[i])); break;
      }
    }
  for (std::size_t y = 0; y < ch; ++y)
    for (std::size_t x = 0; x < cw; ++x) {
      const std::size_t i = y * f.stride_u + x, j = y * f.stride_u + 2 * x;
      switch (f.layout) {
        case PixelLayout::Nv12: p.u.push_back(f.u[j]), p.v.push_back(f.u[j + 1]); break;
        case PixelLayout::Planar8: p.u.push_back(f.u[i]), p.v.push_back(f.v[i]); break;
        case PixelLayout::P010:
          p.u.push_back(to8(f.u_wide[j] >> 6)), p.v.push_back(to8(f.u_wide[j + 1] >> 6));
          break;
        case PixelLayout::Planar16:
          p.u.push_back(to8(f.u_wide[i])), p.v.push_back(to8(f.v_wide[i]));
          break;
      }
    }
  return p;
}

// PSNR in dB over all three planes.
double psnr(const Yuv& a, const Yuv& b) {
  EXPECT_EQ(a.y.size(), b.y.size());
  EXPECT_EQ(a.u.size(), b.u.size());
  if (a.y.size() != b.y.size() || a.u.size() != b.u.size() || a.v.size() != b.v.size() ||
      a.y.empty())
    return 0.0;
  double sum = 0;
  for (const auto plane : {&Yuv::y, &Yuv::u, &Yuv::v})
    for (std::size_t i = 0; i < (a.*plane).size(); ++i) {
      const double d = static_cast<double>((a.*plane)[i]) - (b.*plane)[i];
      sum += d * d;
    }
  const double mse = sum / static_cast<double>(a.y.size() + a.u.size() + a.v.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The mean Cb of `p` over the top quarter's samples that are blue in the SDR
// picture (Cb 200 and more: the blue bar).
double blue_cb(const Yuv& p, const Yuv& sdr) {
  double sum = 0;
  int n = 0;
  for (std::size_t i = 0; i < sdr.u.size() / 4; ++i)
    if (sdr.u[i] >= 200) sum += p.u[i], ++n;
  EXPECT_GT(n, 0);
  return n ? sum / n : 0.0;
}

// The file `from` with the colour code points of its H.264 or HEVC
// headers rewritten by `metadata` ("colour_primaries=2:..."), as encoders
// and editors that write other code points make them.
fs::path recoded(const fs::path& from, const std::string& name, const std::string& metadata) {
  const std::string bsf = (from.filename().string().ends_with("-8.mp4") ? "h264" : "hevc") +
                          std::string("_metadata=") + metadata;
  return made(name, {"-i", from.string(), "-c", "copy", "-bsf:v", bsf});
}

// HLG written the backward-compatible way, as many cameras and phones do:
// the stream says BT.2020's SDR transfer, each picture's alternative
// transfer message says HLG.
fs::path hlg_by_pictures() {
  return made("hlg-sei.mp4",
              {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
               "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
               "zscale=t=arib-std-b67:p=bt2020:m=bt2020nc:npl=100,format=yuv420p10le",
               "-c:v", "libx265", "-x265-params",
               "log-level=error:colorprim=bt2020:transfer=bt2020-10:colormatrix=bt2020nc:"
               "atc-sei=18:pic-struct=0"});
}

// The SDR test picture as PQ in RGB samples (GBR, matrix 0), 10-bit HEVC.
fs::path pq_gbr() {
  return made("pq-gbr.mp4",
              {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
               "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
               "zscale=t=smpte2084:p=bt2020:m=gbr:r=full:npl=100,format=gbrp10le",
               "-c:v", "libx265", "-x265-params",
               "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=gbr",
               "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "rgb"});
}

// The SDR test picture in 12-bit HEVC, with the transfer `trc` (BT.2020
// primaries and matrix for HLG and PQ, BT.709's for SDR).
fs::path hevc12(const std::string& trc) {
  const bool sdr = trc == "bt709";
  const std::string p = sdr ? "bt709" : "bt2020", m = sdr ? "bt709" : "bt2020nc";
  return made("hevc12-" + trc + ".mp4",
              {"-f", "lavfi", "-i", kPicture, "-t", "0.2", "-vf",
               "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,zscale=t=" +
                   trc + ":p=" + p + ":m=" + m + ":npl=100,format=yuv420p12le",
               "-c:v", "libx265", "-x265-params",
               "log-level=error:colorprim=" + p + ":transfer=" + trc + ":colormatrix=" + m});
}

struct HdrCase {
  fs::path file;
  C kind;
  std::uint8_t depth;
  double floor;         // lowest PSNR to ffmpeg's own conversion, dB
  std::string source;   // what ffmpeg's zscale is told of the file (see ffmpeg_bt709)
  double sdr = 28.0;    // lowest PSNR to the SDR picture, dB
};

std::vector<HdrCase> hdr_cases() {
  const fs::path pq8 = hdr_file("smpte2084", false), pq10 = hdr_file("smpte2084");
  const std::string unspecified = "colour_primaries=2:transfer_characteristics=16:matrix_coefficients=9";
  const std::string p13 = "colour_primaries=13:transfer_characteristics=16:matrix_coefficients=9";
  return {{hdr_file("arib-std-b67"), C::Hlg, 10, 50.0, ""},
          {pq10, C::Pq, 10, 34.0, ""},  // tone mapped where ffmpeg clips
          {hdr_file("bt2020-10"), C::Primaries, 10, 50.0, ""},  // pictures that say so too
          {hdr_file("bt709", false), C::Primaries, 8, 50.0, ""},
          {hlg_by_pictures(), C::Hlg, 10, 50.0, ""},
          // PQ whose primaries are unspecified (13 is too, to libavcodec):
          // BT.2020's, as ffmpeg is told them.
          {recoded(pq10, "pq-p2.mp4", unspecified), C::Pq, 10, 34.0, "pin=bt2020:"},
          {recoded(pq10, "pq-p13.mp4", p13), C::Pq, 10, 34.0, "pin=bt2020:"},
          {recoded(pq8, "pq-p2-8.mp4", unspecified), C::Pq, 8, 30.0, "pin=bt2020:", 25.0},
          {recoded(pq8, "pq-p13-8.mp4", p13), C::Pq, 8, 30.0, "pin=bt2020:", 25.0},
          {pq_gbr(), C::Pq, 10, 34.0, ""},
          {hevc12("arib-std-b67"), C::Hlg, 10, 50.0, ""},
          {hevc12("smpte2084"), C::Pq, 10, 34.0, ""},
          {hevc12("bt709"), C::None, 10, 50.0, ""}};
}

TEST(BothSources, HdrAndBt2020PicturesAreConvertedToBt709) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const Yuv sdr = sdr_picture();
  ASSERT_EQ(sdr.y.size(), std::size_t{kW} * kH);
  for (const HdrCase& c : hdr_cases()) {
    SCOPED_TRACE(c.file.filename().string());
    const Yuv theirs = ffmpeg_bt709(c.file, c.source);
    const double theirs_db = psnr(theirs, sdr);
    auto mf = MfSource::open(c.file);
    ASSERT_TRUE(mf) << mf.error();
    EXPECT_EQ((*mf)->color_conversion(), c.kind);
    auto ff = FfmpegSource::open(c.file);
    ASSERT_TRUE(ff) << ff.error();
    for (MediaSource* src : {static_cast<MediaSource*>(mf->get()), static_cast<MediaSource*>(ff->get())}) {
      SCOPED_TRACE(src->probe().backend);
      ASSERT_TRUE(src->probe().video);
      EXPECT_EQ(src->probe().video->color, (ColorInfo{1, 1, 1, false}));
      EXPECT_EQ(src->probe().video->depth, c.depth);
      VideoFrame f;
      ASSERT_TRUE(src->next_frame(f).value_or(false));
      EXPECT_EQ(layout_depth(f.layout), c.depth);
      const Yuv ours = from_frame(f);
      const double ours_db = psnr(ours, sdr);
      // As close to the SDR picture as ffmpeg's conversion comes (the tone
      // map costs PQ a little at white; unconverted, HLG gave 15.7 dB and
      // PQ 13.6), and close to ffmpeg's picture; the blue bar keeps its
      // blue (unconverted PQ lost a third of it).
      EXPECT_GT(ours_db, theirs_db - (c.kind == C::Pq ? 1.5 : 0.3)) << ours_db << " " << theirs_db;
      EXPECT_GT(ours_db, c.sdr);
      EXPECT_GT(psnr(ours, theirs), c.floor);
      EXPECT_NEAR(blue_cb(ours, sdr), blue_cb(theirs, sdr), 1.0);
      EXPECT_NEAR(blue_cb(ours, sdr), blue_cb(sdr, sdr), 10.0);
    }
  }
}

TEST(BothSources, PqHighlightsRollOffUnderWhite) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // Four white patches side by side made at 50, 100 (SDR white), 400 and
  // 1000 cd/m2. ffmpeg's zscale clips: 721, 940, then 1023 and 1023, above
  // the range's white.
  std::string graph = "[0]split=4[a][b][c][d];";
  const char* nits[] = {"50", "100", "400", "1000"};
  for (int i = 0; i < 4; ++i)
    graph += std::string("[") + char('a' + i) +
             "]setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
             "zscale=t=smpte2084:p=bt2020:m=bt2020nc:npl=" + nits[i] + "[" + char('A' + i) + "];";
  graph += "[A][B][C][D]hstack=4,format=yuv420p10le";
  const fs::path file =
      made("pq-whites.mp4", {"-f", "lavfi", "-i", "color=white:size=64x32:rate=25", "-t", "0.2",
                             "-filter_complex", graph, "-c:v", "libx265", "-x265-params",
                             "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
                             "-color_primaries", "bt2020", "-color_trc", "smpte2084",
                             "-colorspace", "bt2020nc"});
  for (const auto& source : both_sources(file)) {
    MediaSource* src = source.get();
    SCOPED_TRACE(src->probe().backend);
    VideoFrame f;
    ASSERT_TRUE(src->next_frame(f).value_or(false));
    ASSERT_EQ(f.width, 256u);
    int y[4];
    for (int i = 0; i < 4; ++i) {
      const std::size_t at = 16 * f.stride_y + 64 * i + 32;
      y[i] = f.layout == PixelLayout::P010 ? f.y_wide[at] >> 6 : f.y_wide[at];
    }
    // Below SDR white as it was; SDR white a little under the range's
    // white; brighter light rolled off under it, each brighter than the last.
    EXPECT_NEAR(y[0], 721, 3);
    EXPECT_GT(y[1], 880);
    EXPECT_LT(y[1], y[2]);
    EXPECT_LT(y[2], y[3]);
    EXPECT_LE(y[3], 940);
  }
}

TEST(MfSource, PlainStreamsGetNoColourFilter) {
  // BT.709, BT.601 (tagged sRGB transfer), undescribed, full-range and RGB
  // sources: no conversion, so pictures and cache files stay as before.
  for (const char* name : {"h264_aac.mp4", "hevc10.mkv", "vp9.webm", "prores.mov", "bt601.mp4",
                           "full10.mkv", "still.png"}) {
    auto s = MfSource::open(testing::sample(name));
    ASSERT_TRUE(s) << name << ": " << s.error();
    EXPECT_EQ((*s)->color_conversion(), C::None) << name;
    EXPECT_TRUE(is_plain((*s)->geometry())) << name;
  }
}

// The RGB that a Y'CbCr sample at limited range gives by the matrix
// `matrix` (H.273: 1 BT.709, 5 and 6 BT.601, 9 BT.2020).
std::array<double, 3> rgb_of(double y, double cb, double cr, std::uint8_t matrix) {
  const double kr = matrix == 5 || matrix == 6 ? 0.299 : matrix == 9 ? 0.2627 : 0.2126;
  const double kb = matrix == 5 || matrix == 6 ? 0.114 : matrix == 9 ? 0.0593 : 0.0722;
  const double l = (y - 16) / 219.0, pb = (cb - 128) / 224.0, pr = (cr - 128) / 224.0;
  const double r = l + 2 * (1 - kr) * pr, b = l + 2 * (1 - kb) * pb;
  const double g = (l - kr * r - kb * b) / (1 - kr - kb);
  const auto level = [](double v) { return std::clamp(v, 0.0, 1.0) * 255.0; };
  return {level(r), level(g), level(b)};
}

TEST(BothSources, UntaggedSdIsReadAsBt601) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // SMPTE bars with no colour description, as old camcorder and DVD
  // footage comes: read as players read it (BT.601 for SD, with its 525- or
  // 625-line primaries; BT.709 for HD), so the bars come out in the
  // colours ffmpeg gives them. Stated descriptions are kept.
  const struct {
    std::string size, tags;
    ColorInfo want;
  } cases[] = {
      {"720x480", "", {6, 6, 1, false}},
      {"720x576", "", {6, 5, 1, false}},
      {"640x360", "", {6, 1, 1, false}},
      {"720x576", "bt709", {1, 1, 1, false}},
      {"1280x720", "", {1, 1, 1, false}},
  };
  const fs::path dir = testing::make_temp_dir("color-sd");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size + " " + c.tags);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "smptebars=size=" + c.size + ":rate=25",
                                     "-t", "0.2", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-qp", "0", "-pix_fmt", "yuv420p"};
    if (!c.tags.empty())
      args.insert(args.end(), {"-colorspace", c.tags, "-color_primaries", c.tags, "-color_trc", c.tags});
    const fs::path file = made("bars-" + c.size + c.tags + ".mp4", args);
    // ffmpeg's RGB of the green bar (the fourth of seven), at a third of
    // the height.
    const auto r = testing::run_process({kFfmpeg, "-v", "error", "-nostdin", "-i", file.string(),
                                         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::uint32_t w = std::stoul(c.size), h = std::stoul(c.size.substr(c.size.find('x') + 1));
    ASSERT_EQ(r.out.size(), std::size_t{w} * h * 3);
    const std::size_t gx = w / 2, gy = h / 3;
    const auto* theirs = reinterpret_cast<const std::uint8_t*>(r.out.data()) + (gy * w + gx) * 3;

    for (const auto& source : both_sources(file)) {
      MediaSource* src = source.get();
      SCOPED_TRACE(src->probe().backend);
      ASSERT_TRUE(src->probe().video);
      const ColorInfo got = src->probe().video->color;
      EXPECT_EQ(got, c.want);
      VideoFrame f;
      ASSERT_TRUE(src->next_frame(f).value_or(false));
      const Yuv p = from_frame(f);
      ASSERT_EQ(p.y.size(), std::size_t{w} * h);
      const std::size_t ci = (gy / 2) * (w / 2) + gx / 2;
      const auto ours = rgb_of(p.y[gy * w + gx], p.u[ci], p.v[ci], got.matrix);
      // ffmpeg reads an untagged picture as BT.601 whatever its size; HD is
      // read as BT.709 as players do.
      if (c.want.matrix == 6 || !c.tags.empty()) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours[k], theirs[k], 3.0) << k;
      }
    }
    if (c.tags.empty() && c.want.matrix == 6) {
      EXPECT_NEAR(theirs[1], 188, 3);  // not BT.709's 159
    }
  }
}

TEST(BothSources, RgbIsConvertedToBt709Limited) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  // Pure red in RGB samples, SD and HD: BT.709 Y'CbCr at limited range
  // (luma 63; BT.601's would be 81) from both back ends, described so.
  for (const char* size : {"64x48", "1280x720"}) {
    SCOPED_TRACE(size);
    const fs::path file = made(std::string("red-") + size + ".mkv",
                               {"-f", "lavfi", "-i", std::string("color=red:rate=25:size=") + size,
                                "-t", "0.2", "-c:v", "ffv1", "-pix_fmt", "bgr0"});
    for (const auto& source : both_sources(file)) {
      MediaSource* src = source.get();
      SCOPED_TRACE(src->probe().backend);
      ASSERT_TRUE(src->probe().video);
      EXPECT_EQ(src->probe().video->color, (ColorInfo{1, 1, 1, false}));
      VideoFrame f;
      ASSERT_TRUE(src->next_frame(f).value_or(false));
      const Yuv p = from_frame(f);
      ASSERT_FALSE(p.y.empty());
      EXPECT_NEAR(p.y[p.y.size() / 2], 63, 1);
      EXPECT_NEAR(p.v[p.v.size() / 2], 240, 1);
    }
  }
}

TEST(Transcode, HdrCachesHoldBt709) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  const Yuv sdr = sdr_picture();
  const fs::path dir = testing::make_temp_dir("color-cache");
  for (const HdrCase& c : hdr_cases()) {
    if (c.depth != 10) continue;  // deeper sources too: cached at 10 bits
    SCOPED_TRACE(c.file.filename().string());
    auto src = probe_media(c.file);
    ASSERT_TRUE(src) << src.error();
    const fs::path out = dir / (c.file.stem().string() + ".znv");
    auto r = transcode_to_cache(**src, c.file, out, Quality::high(),
                                [](const TranscodeProgress&) { return true; });
    ASSERT_TRUE(r) << r.error();
    auto reader = ContainerReader::open(out);
    ASSERT_TRUE(reader) << reader.error();
    const ContainerMeta& m = (*reader)->meta();
    ASSERT_TRUE(m.video);
    EXPECT_EQ(m.video->color, (ColorInfo{1, 1, 1, false}));
    EXPECT_EQ(m.video->depth, 10);
    PlanarFrame16 pic;
    ASSERT_TRUE(pic.decode(*(*reader)->frame(0), 0));
    ASSERT_EQ(pic.width, kW);
    Yuv got;
    for (const auto& [plane, list] : {std::pair{0, &Yuv::y}, {1, &Yuv::u}, {2, &Yuv::v}})
      for (const std::uint16_t s : pic.planes[plane]) (got.*list).push_back(to8(s));
    EXPECT_GT(psnr(got, sdr),
              psnr(ffmpeg_bt709(c.file, c.source), sdr) - (c.kind == C::Pq ? 2.5 : 1.0));
  }
}

}  // namespace
}  // namespace zinvo
