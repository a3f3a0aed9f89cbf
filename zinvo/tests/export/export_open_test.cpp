// Opening the export window and the destination's extension.
#include <gtest/gtest.h>

#include "edit_fixture.hpp"

namespace zinvo {
namespace {

using test::EditFixture;

TEST(ExportOpen, FirstOpeningFillsThePathCodecAndBitRate) {
  // A blank folder setting, empty or only whitespace, counts as unset, so the path falls back to
  // default_export_dir().
  for (const char* dir : {"", "  \t"}) {
    EditFixture f;
    f.e.project.name = "Interview";
    f.e.prefs.export_dir = dir;
    f.e.prefs.export_codec = 7;  // past the list: AV1
    f.e.open_export_window();
    EXPECT_TRUE(f.e.export_window.open);
    EXPECT_EQ(f.e.export_window.path, (default_export_dir() / "Interview.mp4").string());
    EXPECT_EQ(f.e.export_window.codec, 2u);
  }
  EditFixture f;
  // Each slash in the name becomes an underscore while the dots stay, which leaves one file name
  // directly under /out. The spaces around the folder setting are trimmed.
  f.e.project.name = "../../etc/x";  // a name cannot leave the export folder
  f.e.prefs.export_dir = " /out ";
  f.e.open_export_window();
  EXPECT_EQ(f.e.export_window.path, "/out/.._.._etc_x.mp4");
}

TEST(ExportOpen, DefaultBitRates) {
  struct Case {
    Settings project;
    std::uint64_t codec, resolution;
    float mbps;
  };
  // At 1080p30 codec 1 lowers the rate from 6 to 4, and row 3 gives the same 6 as the project's
  // own size. The last case has a frame rate denominator of zero and must still get the 30 fps
  // rate.
  for (const Case& c : {Case{{1920, 1080, 30, 1}, 0, 0, 6}, Case{{1920, 1080, 30, 1}, 1, 0, 4},
                        Case{{1920, 1080, 30, 1}, 0, 3, 6}, Case{{320, 240, 10, 1}, 0, 0, 2},
                        Case{{3840, 2160, 60, 1}, 0, 0, 50}, Case{{1920, 1080, 30, 0}, 0, 0, 6}}) {
    EditFixture f;
    f.e.project.settings = c.project;
    // The bit rate is still filled in although a path is present, because this fresh window has
    // not been given one.
    f.e.export_window.path = "/x/a.mp4";  // keeps the codec below
    f.e.export_window.codec = c.codec;
    f.e.export_window.resolution = c.resolution;
    f.e.open_export_window();
    EXPECT_EQ(f.e.export_window.mbps, c.mbps) << c.project.width << " " << c.codec;
  }
}

TEST(ExportOpen, OutputSizeFollowsTheResolutionRow) {
  ExportWindow w;
  const Settings vertical{1080, 1920, 30, 1};
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  // The row sets the height, even for a vertical project, and the width follows the aspect: 2160 *
  // 1080 / 1920 = 1215.
  w.resolution = 1;
  EXPECT_EQ(export_output_size(w, vertical), (Size{1214, 2160}));  // 1215 made even
  w.resolution = 0;
  EXPECT_EQ(export_output_size(w, Settings{1921, 1081, 30, 1}), (Size{1920, 1080}));
  w.resolution = 9;  // past the table: the project's own lines
  EXPECT_EQ(export_output_size(w, vertical), (Size{1080, 1920}));
  // A fixed size wins over the resolution row, which is still 9 here.
  w.fixed_size = Size{1080, 1080};
  EXPECT_EQ(export_output_size(w, vertical), (Size{1080, 1080}));
  // 480 lines at 1:1000 would be 0.48 pixels wide; the width is raised to 2, the smallest even
  // size.
  EXPECT_EQ(export_output_size(ExportWindow{.resolution = 5}, Settings{1, 1000, 30, 1}),
            (Size{2, 480}));
}

TEST(ExportOpen, ReopeningKeepsChoicesAndARunningJob) {
  EditFixture f;
  f.e.open_export_window();
  f.e.export_window.open = false;
  f.e.export_window.path = "/mine/cut.mp4";
  f.e.export_window.mbps = 12.5f;
  f.e.export_window.codec = 1;
  // A finished job's result is cleared on reopening, while the Running state set further down must
  // survive it.
  f.e.export_window.job.state = ExportState::Failed{"disk full"};
  f.e.open_export_window();
  EXPECT_EQ(f.e.export_window.path, "/mine/cut.mp4");
  EXPECT_EQ(f.e.export_window.mbps, 12.5f);
  EXPECT_EQ(f.e.export_window.codec, 1u);
  EXPECT_TRUE(std::holds_alternative<ExportState::Idle>(f.e.export_window.job.state));
  f.e.export_window.job.state = ExportState::Running{5, 10, 30};
  f.e.open_export_window();
  EXPECT_TRUE(std::holds_alternative<ExportState::Running>(f.e.export_window.job.state));
}

TEST(ExportOpen, ExtensionFollowsTheQuality) {
  struct Case {
    const char* path;
    std::uint64_t quality;
    const char* result;
  };
  // Quality 0 wants .znv and the others tried want .mp4. Just these two endings, in lower case,
  // are swapped; a missing one is added and a foreign one stays. Outer spaces go only when the
  // path is rewritten, so the fourth case keeps its trailing space. A leading dot or a dot in a
  // folder name is no extension, and a path without a file name is left alone.
  const Case cases[] = {
      {"/v/movie.mp4", 0, "/v/movie.znv"},
      {"/v/movie.znv", 1, "/v/movie.mp4"},
      {" /v/movie.mp4 ", 0, "/v/movie.znv"},
      {"/v/movie.mp4 ", 2, "/v/movie.mp4 "},
      {"/v/movie.mov", 0, "/v/movie.mov"},
      {"/v/movie.MP4", 0, "/v/movie.MP4"},
      {"/v/movie.webm", 0, "/v/movie.webm"},
      {"/v/movie", 0, "/v/movie.znv"},
      {"movie", 3, "movie.mp4"},
      {"/v/.hidden", 0, "/v/.hidden.znv"},
      {"/v.d/movie", 1, "/v.d/movie.mp4"},
      {"/v/", 0, "/v/"},
      {"/v/..", 0, "/v/.."},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EditFixture f;
    f.e.export_window.path = c.path;
    f.e.export_window.quality = c.quality;
    f.e.set_export_extension();
    EXPECT_EQ(f.e.export_window.path, c.result) << c.path << " " << c.quality;
  }
}

}  // namespace
}  // namespace zinvo
