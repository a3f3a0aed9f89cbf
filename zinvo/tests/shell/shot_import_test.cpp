// Importing phone clips through the harness: a portrait clip proposes a
// portrait project frame and the viewer shows it upright; an HDR clip is
// shown in the colours of the SDR picture it was made from.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

// Runs ffmpeg with `args` (the output among them); a failure fails the test.
void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel",
                                   "error",           "-nostdin",     "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = zinvo::testing::run_process(argv);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Drops `media` on the editor in the harness, lets the import settle and
// writes the window to `shot`; returns the harness's dump.
std::string drop_and_shoot(const fs::path& dir, const fs::path& media, const fs::path& shot) {
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", shot.string(), "--dump", "--script",
       "drop " + media.string() + "; settle"},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

TEST(ShotImport, APortraitPhoneClipMakesAPortraitProject) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = zinvo::testing::make_temp_dir("shot-import");
  // Coded 320x180 with the display matrix a phone writes for a clip shot
  // upright: ffmpeg shows it 180x320.
  const fs::path land = dir / "land.mp4", phone = dir / "phone.mp4";
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "1", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", land.string()});
  ffmpeg({"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", phone.string()});

  const fs::path shot = dir / "out.png";
  const std::string out = drop_and_shoot(dir, phone, shot);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "timeline 180x320 @ 30.000 fps, duration 30 frames, playhead 0")
      << out;

  // The viewer's picture: the box of strongly coloured pixels (the test
  // pattern's bars; the interface itself is grey) in the viewer's part of
  // the window is taller than wide, as 180x320 is.
  auto png = decode_still(shot);
  ASSERT_TRUE(png) << png.error();
  const std::uint32_t x0 = png->width / 4, x1 = png->width * 3 / 4, y0 = png->height / 12,
                      y1 = png->height / 2;
  std::uint32_t left = x1, right = x0, top = y1, bottom = y0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint8_t* p = png->rgb.data() + (std::size_t{y} * png->width + x) * 3;
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi - lo < 150) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  ASSERT_LT(left, right);
  ASSERT_LT(top, bottom);
  const double aspect = static_cast<double>(right - left + 1) / (bottom - top + 1);
  EXPECT_NEAR(aspect, 180.0 / 320.0, 0.06) << left << "," << top << " " << right << "," << bottom;
}

TEST(ShotImport, AnHlgPhoneClipShowsTheColoursOfItsSdrPicture) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = zinvo::testing::make_temp_dir("shot-import-hlg");
  // SMPTE bars converted to HLG with BT.2020 primaries, HEVC 10-bit, tagged
  // as a phone tags its HDR recordings.
  const fs::path hlg = dir / "hlg.mp4";
  ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=320x180:rate=30", "-t", "1", "-vf",
          "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv,"
          "zscale=t=arib-std-b67:p=bt2020:m=bt2020nc:npl=100,format=yuv420p10le",
          "-c:v", "libx265", "-x265-params",
          "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc",
          "-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc",
          hlg.string()});
  const fs::path shot = dir / "out.png";
  const std::string out = drop_and_shoot(dir, hlg, shot);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "timeline 320x180 @ 30.000 fps, duration 30 frames, playhead 0")
      << out;

  // In the viewer's part of the window: the bars' white box is white and
  // the blue bar blue (unconverted, the box showed as grey 165 and the
  // blue bar as a dull violet).
  auto png = decode_still(shot);
  ASSERT_TRUE(png) << png.error();
  int whitest = 0, blue = 0;
  for (std::uint32_t y = png->height / 12; y < png->height / 2; ++y)
    for (std::uint32_t x = png->width / 4; x < png->width * 3 / 4; ++x) {
      const std::uint8_t* p = png->rgb.data() + (std::size_t{y} * png->width + x) * 3;
      whitest = std::max<int>(whitest, std::min({p[0], p[1], p[2]}));
      if (p[2] >= 170 && p[0] <= 40 && p[1] <= 40) ++blue;
    }
  EXPECT_GE(whitest, 230);
  EXPECT_GT(blue, 1000);
}

}  // namespace
}  // namespace zinvo
