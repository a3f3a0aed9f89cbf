// The clip clipboard: copy, paste at a frame, duplicate, and pasting into
// another project.
#include <gtest/gtest.h>

#include <limits>

#include "edit_fixture.hpp"

namespace zinvo {
namespace {

using test::EditFixture;
using Ids = std::vector<std::uint32_t>;

// (track, start, len, media) of every clip, track by track.
std::vector<std::tuple<std::size_t, std::int64_t, std::int64_t, std::uint32_t>> layout(
    const Project& p) {
  std::vector<std::tuple<std::size_t, std::int64_t, std::int64_t, std::uint32_t>> out;
  for (std::size_t t = 0; t < p.tracks.size(); ++t) {
    for (const Clip& c : p.tracks[t].clips) out.emplace_back(t, c.start, c.len, c.media);
  }
  return out;
}

using Layout = decltype(layout(Project{}));

Media media(std::uint32_t id, const char* source) {
  Media m;
  m.id = id;
  m.name = source;
  m.source = source;
  return m;
}

TEST(Clipboard, PasteLandsAtTheFrameWithNewIdsAndSelectsThem) {
  EditFixture f;
  const Ids old = {f.clip(0, 100, 20), f.clip(0, 150, 20)};
  f.e.selection = old;
  f.settle();
  f.e.copy_selection();
  EXPECT_EQ(f.e.project, f.e.saved);  // copying changes nothing
  f.e.paste_at(400);
  EXPECT_EQ(layout(f.e.project),
            (Layout{{0, 100, 20, 1}, {0, 150, 20, 1}, {0, 400, 20, 1}, {0, 450, 20, 1}}));
  ASSERT_EQ(f.e.selection.size(), 2u);
  for (std::uint32_t id : f.e.selection) {
    EXPECT_TRUE(id != old[0] && id != old[1]);
    EXPECT_GE(f.find(id)->start, 400);
  }
  EXPECT_EQ(f.e.history.undo.size(), 1u);
  // Pasting over them again leaves one copy; what lay under is cut.
  f.e.paste_at(400);
  f.e.paste_at(390);
  EXPECT_EQ(layout(f.e.project), (Layout{{0, 100, 20, 1},
                                         {0, 150, 20, 1},
                                         {0, 390, 20, 1},
                                         {0, 410, 10, 1},
                                         {0, 440, 20, 1},
                                         {0, 460, 10, 1}}));
  f.e.undo();
  f.e.undo();
  f.e.undo();
  EXPECT_EQ(f.e.project, f.e.saved);
}

TEST(Clipboard, LinksArePastedBetweenCopiesOnly) {
  for (const bool linked : {true, false}) {
    EditFixture f;
    const std::uint32_t v = f.clip(0, 0, 30), a = f.clip(2, 0, 30);
    f.link(v, a);
    f.e.linked_selection = linked;
    f.e.selection = {v};
    f.e.copy_selection();
    EXPECT_EQ(f.e.clipboard.size(), linked ? 2u : 1u);
    f.e.paste_at(100);
    const Clip& pv = f.e.project.tracks[0].clips[1];
    EXPECT_EQ(pv.start, 100);
    if (linked) {
      const Clip& pa = f.e.project.tracks[2].clips[1];
      EXPECT_EQ(pv.link, pa.id);
      EXPECT_EQ(pa.link, pv.id);
      EXPECT_EQ(f.find(v)->link, a);  // the originals keep theirs
    } else {
      EXPECT_FALSE(pv.link);
    }
  }
}

TEST(Clipboard, EntriesWhoseTrackIsGoneAreSkipped) {
  EditFixture f;
  f.e.selection = {f.clip(3, 0, 30)};
  f.e.copy_selection();
  f.e.project.tracks.erase(f.e.project.tracks.begin() + 3, f.e.project.tracks.end());
  f.settle();
  f.e.paste_at(100);
  EXPECT_EQ(f.e.project, f.e.saved);
  EXPECT_TRUE(f.e.history.undo.empty());
  EXPECT_TRUE(f.e.selection.empty());

  // Copying nothing empties the clipboard; pasting then does nothing.
  f.e.copy_selection();
  EXPECT_TRUE(f.e.clipboard.empty());
  const std::uint64_t counter = f.e.edit_counter;
  f.e.paste_at(0);
  EXPECT_EQ(f.e.edit_counter, counter);
}

TEST(Clipboard, DuplicateLandsAfterTheLatestEnd) {
  EditFixture f;
  f.e.selection = {f.clip(0, 200, 100), f.clip(1, 250, 70)};
  f.e.duplicate_selection();
  EXPECT_EQ(layout(f.e.project),
            (Layout{{0, 200, 100, 1}, {0, 320, 100, 1}, {1, 250, 70, 1}, {1, 370, 70, 1}}));
  EXPECT_EQ(f.e.history.undo.size(), 1u);
  // With nothing selected the clipboard stays as it was.
  f.e.selection.clear();
  f.e.duplicate_selection();
  EXPECT_EQ(f.e.clipboard.size(), 2u);
}

// Clips at the far edge of the frame range (only an edit can put them
// there; the project reader refuses them) stop at the edge when duplicated
// or pasted instead of wrapping round to negative frames.
TEST(Clipboard, PositionsStopAtTheEdgeOfTheFrameRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EditFixture f;
  f.e.selection = {f.clip(0, kMax - 50, 100)};  // its end lies past the range
  // The sums stop at the range's edge instead of overflowing; a copy there
  // lies beyond the frame limit and is refused.
  f.e.duplicate_selection();
  EXPECT_EQ(f.e.project.tracks[0].clips.size(), 1u);
  ASSERT_TRUE(f.e.status);
  EXPECT_TRUE(f.e.status->error);

  EditFixture g;
  g.e.selection = {g.clip(0, kMin, 10), g.clip(1, 50, 10)};
  g.e.copy_selection();
  g.e.paste_at(0);  // the second entry lies 2^63 + 50 frames after the first
  for (const Clip& c : g.e.project.tracks[1].clips) EXPECT_GE(c.start, 50);
}

TEST(Clipboard, PasteIntoAnotherProjectFindsMediaBySourceAndTracksByKind) {
  EditFixture f;
  f.e.project.media = {media(1, "/m/interview.mov"), media(2, "/m/broll.mov")};
  const std::uint32_t interview = f.clip(0, 0, 30, 1);
  const std::uint32_t title = f.clip(1, 0, 30, 0);
  const std::uint32_t broll = f.clip(2, 0, 30, 2);
  f.e.linked_selection = false;
  f.e.selection = {interview, title, broll};
  f.e.copy_selection();

  // Another project: its id 1 names other media, the interview is id 7, and
  // its third track is a video track, so the audio clip has nowhere to go.
  Project other = Project::new_project("Other", Settings{});
  other.media = {media(1, "/m/other.mov"), media(7, "/m/interview.mov")};
  other.add_track(TrackKind::Video);
  other.tracks.erase(other.tracks.begin() + 2, other.tracks.begin() + 4);
  f.e.project = other;
  f.e.saved = other;
  f.e.history = History{};
  f.e.reset_project_state();

  f.e.paste_at(50);
  EXPECT_EQ(layout(f.e.project), (Layout{{0, 50, 30, 7}, {1, 50, 30, 0}}));
  EXPECT_EQ(f.e.selection.size(), 2u);

  // When the media keeps its id and source there, the id stays.
  f.e.project.media.push_back(media(2, "/m/broll.mov"));
  f.e.project.tracks.edit(2).kind = TrackKind::Audio;
  f.e.paste_at(200);
  EXPECT_EQ(std::get<3>(layout(f.e.project).back()), 2u);
}

}  // namespace
}  // namespace zinvo
