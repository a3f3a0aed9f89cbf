// Importing a phone's portrait clip through the harness: the first clip
// proposes a portrait project frame and the viewer shows it upright.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "zinvo/media/still.hpp"
#include "zinvo/testing/support.hpp"

namespace zinvo {
namespace {

namespace fs = std::filesystem;

TEST(ShotImport, APortraitPhoneClipMakesAPortraitProject) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const fs::path dir = zinvo::testing::make_temp_dir("shot-import");
  // Coded 320x180 with the display matrix a phone writes for a clip shot
  // upright: ffmpeg shows it 180x320.
  const fs::path land = dir / "land.mp4", phone = dir / "phone.mp4";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "1",
                                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                 land.string()},
        std::vector<std::string>{"-i", land.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
                                 phone.string()}}) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel",
                                     "error",           "-nostdin",     "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = zinvo::testing::run_process(argv);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  const fs::path shot = dir / "out.png";
  const std::string d = dir.string();
  const auto run = zinvo::testing::run_process(
      {ZINVO_EDITOR_PATH, "--shot", shot.string(), "--dump", "--script",
       "drop " + phone.string() + "; settle"},
      {},
      {"HOME=" + d, "XDG_CONFIG_HOME=" + d + "/config", "XDG_DATA_HOME=" + d + "/data",
       "XDG_CACHE_HOME=" + d + "/cache", "ZINVO_SETTINGS=" + d + "/settings.json",
       "ZINVO_AUTOSAVE_DIR=" + d + "/autosave", "SDL_AUDIODRIVER=dummy", "DISPLAY="});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "timeline 180x320 @ 30.000 fps, duration 30 frames, playhead 0")
      << run.out;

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

}  // namespace
}  // namespace zinvo
