// Transport on a player without a stream whose clock the tests move: play
// and pause, the shuttle ladders and their stops, loops and Play In to Out,
// the Space bar, scrubbing, and edit-point steps; once on SDL's dummy device.
#include <functional>

#include "editor_harness.hpp"

namespace zinvo {
namespace {

// A timeline of `end` frames at num/den: one clip on V1.
void set_timeline(Editor& e, std::int64_t end, std::uint32_t num = 30, std::uint32_t den = 1) {
  // Replaces the whole project, so tracks, clips and marks on the timeline from an earlier call
  // are gone; this lets one editor be reused for several rates.
  e.project = Project::new_project("T", Settings{1920, 1080, num, den});
  // With `end` of 0 no clip is placed and the timeline stays empty, which is what the edit-point
  // test starts from.
  if (end > 0) {
    Clip c;
    c.media = 1;
    c.len = end;
    e.project.place_clip(0, c);
  }
}

// The playhead's frame after `seconds` more of the clock (a millisecond
// over, so the frame is surely reached).
void run_for(test::ManualClock& clock, Editor& e, double seconds) {
  // At 30 fps the extra millisecond is 0.03 of a frame, or 0.12 at 4x, so it makes up for rounding
  // without reaching the next frame.
  clock.advance(seconds + 0.001);
  // The whole interval is handled in a single step, so a stop or a loop point has to be found even
  // when the playhead jumps far past it. A running shuttle has its own step; normal playback uses
  // the other.
  if (e.shuttle) {
    e.shuttle_step();
  } else {
    e.playback_clock_step();
  }
}

class Transport : public test::EditorHarness {};

// Sound runs at 48000 samples a second, so frame 30 at 30/1 is sample 48000. Going to samples
// rounds up and going back rounds down: at 30000/1001, frame 1 starts at 1601.6, so 1602 is the
// first sample that maps back to frame 1.
TEST_F(Transport, FramesAndSamplesConvertExactly) {
  Editor e = make();
  const struct {
    std::uint32_t num, den;
    std::int64_t frame;
    std::uint64_t sample;
    std::uint64_t back_sample;
    std::int64_t back_frame;
  } cases[] = {
      {30, 1, 30, 48000, 48000, 30},
      {30000, 1001, 1, 1602, 1601, 0},  // 1601.6 rounds up; 1601 is still frame 0
      {30000, 1001, -5, 0, 1602, 1},    // negative samples are 0
      {0, 1, 1, 48000, 48000, 0},       // a rate of 0 divides by 1
  };
  for (const auto& c : cases) {
    set_timeline(e, 100, c.num, c.den);
    EXPECT_EQ(e.sample_of(c.frame), c.sample) << c.num << "/" << c.den;
    EXPECT_EQ(e.frame_of(c.back_sample), c.back_frame) << c.num << "/" << c.den;
  }
}

// Indices 0 and 1 are fixed steps of 5 and 10 frames. From 2 on the step is 1, 2 or 5 seconds of
// frames, rounded and at least 1: 24000/1001 fps gives 24, while 0.25 and 0 fps give 1. An index
// past the table, such as 9, takes the last entry.
TEST_F(Transport, StepTableAndShuttleLimits) {
  const struct {
    std::uint64_t index;
    double fps;
    std::int64_t frames;
  } steps[] = {{0, 30, 5},   {1, 30, 10}, {2, 24000.0 / 1001, 24},
               {2, 0.25, 1}, {3, 25, 50}, {4, 25, 125},
               {9, 25, 125}, {2, 0, 1}};
  for (const auto& s : steps) {
    EXPECT_EQ(step_table_frames(s.index, s.fps), s.frames) << s.index << " at " << s.fps;
  }
  // The preference is an index, not a rate: 0 allows up to 4x, 3 up to 32x, and a value past the
  // end such as 99 is held at the last limit.
  EXPECT_EQ(fastest_shuttle_rate(0), 4.0);
  EXPECT_EQ(fastest_shuttle_rate(3), 32.0);
  EXPECT_EQ(fastest_shuttle_rate(99), 32.0);
}

// Checks the state after each press, not just at the end. The first L is normal playback at 1x
// without a shuttle, while the first J is already a shuttle at -1. Changing direction starts again
// at the bottom, so L, L, J goes 0, 2, -1.
TEST_F(Transport, PlayPauseAndTheShuttleLadders) {
  struct Case {
    const char* name;
    std::uint64_t shuttle_max;
    std::function<void(Editor&)> setup;
    std::vector<std::function<void(Editor&)>> presses;
    // Must be as long as `presses`, since both are read with the same index.
    std::vector<double> rates;  // 0: normal playback, NaN: stopped, else the shuttle rate
  };
  const double stopped = std::nan("");
  auto L = [](Editor& e) { e.shuttle_forward(); };
  auto J = [](Editor& e) { e.shuttle_reverse(); };
  auto K = [](Editor& e) { e.stop_transport(); };
  auto P = [](Editor& e) { e.play_pause(); };
  const std::vector<Case> cases = {
      {"L ladder at 4x", 0, {}, {L, L, L, L}, {0, 2, 4, 4}},
      {"J ladder at 4x", 0, {}, {J, J, J, J}, {-1, -2, -4, -4}},
      {"L ladder at 8x", 1, {}, {L, L, L, L, L}, {0, 2, 4, 8, 8}},
      {"J during playback", 1, {}, {P, J, L}, {0, -1, 0}},
      {"J during a forward shuttle, K stops", 1, {}, {L, L, J, K}, {0, 2, -1, stopped}},
      {"Play during a shuttle ends it", 1, {}, {L, L, P}, {0, 2, stopped}},
      {"Play and pause", 1, {}, {P, P}, {0, stopped}},
  };
  for (const Case& c : cases) {
    Editor e = make();
    set_timeline(e, 300);
    // The limit is set before the presses because it decides where the ladder ends: with index 1
    // the fourth L reaches 8 and the fifth stays there.
    e.prefs.shuttle_max = c.shuttle_max;
    e.playhead = 100;
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      c.presses[i](e);
      const double want = c.rates[i];
      // NaN is unequal to everything, itself included, so a stopped state has to be recognised
      // with `isnan` before the comparisons with numbers.
      if (std::isnan(want)) {
        EXPECT_FALSE(e.playing()) << c.name << " press " << i;
        EXPECT_FALSE(e.shuttle) << c.name << " press " << i;
      } else if (want == 0) {
        EXPECT_TRUE(e.playing()) << c.name << " press " << i;
        EXPECT_FALSE(e.shuttle) << c.name << " press " << i;
        EXPECT_EQ(e.player->shared->speed.load(), 1.0) << c.name;
      } else {
        // An ASSERT, because the next line reads through the optional and must not run when there
        // is no shuttle.
        ASSERT_TRUE(e.shuttle) << c.name << " press " << i;
        EXPECT_EQ(e.shuttle->rate, want) << c.name << " press " << i;
        // Forward shuttles sound at their rate; reverse ones are silent.
        EXPECT_EQ(e.playing(), want > 0) << c.name << " press " << i;
        if (want > 0) EXPECT_EQ(e.player->shared->speed.load(), want) << c.name;
      }
    }
    EXPECT_EQ(e.playhead, 100) << c.name;  // no clock moved
  }
}

// Each case starts the transport, moves the clock once and looks at where it ended. The timeline
// is 300 frames at 30 fps, so E is 300 and one second is 30 frames at 1x.
TEST_F(Transport, PlaybackStopsLoopsAndShuttlesEnd) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> start;
    double seconds;
    std::int64_t playhead;
    bool playing;
  };
  const std::vector<Case> cases = {
      {"plays from E-1 from the start",
       [](Editor& e) {
         // Starting on the last frame counts as starting at the end: playback goes back to 0, and
         // half a second later it is at 15, not stopped at 300.
         e.playhead = 299;
         e.play_pause();
       },
       0.5, 15, true},
      {"plays from E from the start",
       [](Editor& e) {
         e.playhead = 300;
         e.play_pause();
       },
       0, 0, true},
      {"stops at E",
       [](Editor& e) {
         // One second would lead to 320; the playhead is held at 300 and playback stops.
         e.playhead = 290;
         e.play_pause();
       },
       1, 300, false},
      {"loops 10-20 back to In",
       [](Editor& e) {
         // Ten frames from In lands exactly on Out. Out is therefore not shown as a resting place
         // while looping; the playhead is back at 10.
         e.in_mark = 10, e.out_mark = 20, e.loop_playback = true, e.playhead = 10;
         e.play_pause();
       },
       10.0 / 30, 10, true},
      {"loops 100-200 back to In",
       [](Editor& e) {
         // Playback may begin inside the range: 150 plus 50 frames reaches Out at 200, and the
         // loop returns to In at 100, not to where it began.
         e.in_mark = 100, e.out_mark = 200, e.loop_playback = true, e.playhead = 150;
         e.play_pause();
       },
       50.0 / 30, 100, true},
      {"loops the whole timeline without marks",
       [](Editor& e) {
         // Without marks the range is 0 to E, so 295 plus 5 frames wraps to 0.
         e.loop_playback = true, e.playhead = 295;
         e.play_pause();
       },
       5.0 / 30, 0, true},
      {"Play In to Out never loops",
       [](Editor& e) {
         // The same marks and loop setting as the looping case above, yet the run ends on Out at
         // 20.
         e.in_mark = 10, e.out_mark = 20, e.loop_playback = true;
         e.play_in_to_out(0);
       },
       10.0 / 30, 20, false},
      {"a forward shuttle stops on E",
       [](Editor& e) {
         // At 4x one second covers 120 frames, so the target of 400 is cut to 300.
         e.playhead = 280;
         e.play_at_rate(4);
       },
       1, 300, false},
      {"a reverse shuttle stops on 0",
       [](Editor& e) {
         // Two presses give -2, or 60 frames back in one second; from 20 that would be negative,
         // so it stops on 0.
         e.playhead = 20;
         e.shuttle_reverse();
         e.shuttle_reverse();
       },
       1, 0, false},
      {"a reverse shuttle moves back",
       [](Editor& e) {
         // One second at -1 takes 200 to 170. The shuttle is still running here, but `playing()`
         // is false because reverse makes no sound.
         e.playhead = 200;
         e.shuttle_reverse();
       },
       1, 170, false},
  };
  for (const Case& c : cases) {
    Editor e = make();
    set_timeline(e, 300);
    c.start(e);
    run_for(clock_, e, c.seconds);
    EXPECT_EQ(e.playhead, c.playhead) << c.name;
    EXPECT_EQ(e.playing(), c.playing) << c.name;
    // Also covers the reverse shuttle that is still moving: it too must leave no stop frame behind
    // and keep the player's speed at 1.
    if (!c.playing) {
      EXPECT_FALSE(e.play_until) << c.name;
      EXPECT_EQ(e.player->shared->speed.load(), 1.0) << c.name;
    }
  }
  // A stopped shuttle leaves the sound at the playhead.
  Editor e = make();
  set_timeline(e, 300);
  e.playhead = 280;
  e.play_at_rate(4);
  run_for(clock_, e, 1);
  EXPECT_FALSE(e.shuttle);
  // Frame 300 at 30 fps is sample 480000. Playing again from here must not start from the 400 that
  // the shuttle's rate alone would have reached.
  EXPECT_EQ(e.player->position(), e.sample_of(300));
}

// A missing In mark is replaced by the playhead, so the range must run forward from there: 50 to
// 40 is refused and 50 to 60 is played. The argument is the current time, and the error stays for
// 6 seconds, until 13.
TEST_F(Transport, PlayInToOutNeedsARange) {
  Editor e = make();
  set_timeline(e, 300);
  e.playhead = 50;
  e.out_mark = 40;  // before the playhead, no In
  e.play_in_to_out(7);
  ASSERT_TRUE(e.status);
  EXPECT_EQ(e.status->text, "Set In (I) and Out (O) marks first");
  EXPECT_TRUE(e.status->error);
  EXPECT_DOUBLE_EQ(e.status->expires, 13);
  EXPECT_FALSE(e.playing());
  // Cleared so that the check after the second call can tell that it set no message of its own.
  e.status.reset();
  e.out_mark = 60;  // from the playhead to Out
  e.play_in_to_out(7);
  EXPECT_FALSE(e.status);
  EXPECT_TRUE(e.playing());
  EXPECT_EQ(e.play_until, std::optional<std::int64_t>(60));
}

// Space acts on release if it was short and becomes 2x play if held. Between 0.1 s, where nothing
// has happened yet, and 0.2 s the hold begins. From 10.2 to 11.2 it covers 60 frames, 100 to 160.
TEST_F(Transport, TheSpaceBarTapsHoldsAndLosesItsRelease) {
  struct Frame {
    double t;
    bool held, released;
  };
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    bool playing;
    std::int64_t playhead;
  };
  const std::vector<Case> cases = {
      {"tap toggles on release", {{10.0, true, false}, {10.1, false, true}}, true, 100},
      {"a press alone does nothing", {{10.0, true, false}, {10.1, true, false}}, false, 100},
      {"hold plays at 2x and stops on release",
       {{10.0, true, false}, {10.2, true, false}, {11.2, true, false}, {11.2, false, true}},
       false,
       160},
      {"a lost release stops fast play",
       {{10.0, true, false}, {10.2, true, false}, {11.2, true, false}, {11.3, false, false}},
       false,
       160},
  };
  for (const Case& c : cases) {
    Editor e = make();
    set_timeline(e, 300);
    e.playhead = 100;
    Ui ui;
    // Starting from the first frame's time makes the first clock advance zero, so only gaps
    // between frames move the playhead.
    double last = c.frames.front().t;
    for (const Frame& f : c.frames) {
      clock_.advance(f.t - last);
      last = f.t;
      ui.space_held = f.held;
      ui.space_released = f.released;
      ui.keys.clear();
      if (f.held || f.released) ui.keys.push_back(KeyChord{KeyKind::Space});
      // Commands come before the step, as the gesture must be settled before the playhead moves.
      // In the lost-release case the clock has run 0.1 s more by 11.3, worth 6 frames at 2x, yet
      // the stop comes first and the playhead stays at 160.
      e.key_commands(ui, test::shared_gpu(), f.t);
      e.shuttle_step();
      if (e.space_shuttle) {
        EXPECT_EQ(e.player->shared->speed.load(), 2.0) << c.name;
        EXPECT_TRUE(e.playing()) << c.name;
      }
      EXPECT_TRUE(ui.keys.empty()) << c.name;  // Space never reaches the key map
    }
    EXPECT_EQ(e.playing(), c.playing) << c.name;
    EXPECT_EQ(e.playhead, c.playhead) << c.name;
    EXPECT_FALSE(e.space_shuttle) << c.name;
  }
}

// The chord is handed over without `space_held`, so only the key map can act on it. The playhead
// starts elsewhere, so finding it on 10 shows the jump to In.
TEST_F(Transport, CtrlShiftSpaceOnlyPlaysInToOut) {
  Editor e = make();
  set_timeline(e, 300);
  e.in_mark = 10;
  e.out_mark = 20;
  Ui ui;
  KeyChord chord{KeyKind::Space};
  chord.ctrl = chord.shift = true;
  ui.keys = {chord};
  e.key_commands(ui, test::shared_gpu(), 10.0);
  EXPECT_TRUE(e.playing());
  EXPECT_EQ(e.playhead, 10);
  EXPECT_EQ(e.play_until, std::optional<std::int64_t>(20));
}

TEST_F(Transport, ScrubsPauseSoundAndResume) {
  Editor e = make();
  set_timeline(e, 300);
  e.playhead = 30;
  e.play_pause();
  // By now the sound is at frame 60, although `playhead` still says 30 because no clock step has
  // run.
  clock_.advance(1.001);
  // The first scrub step pauses where the sound was, then moves.
  e.seek_to(100);
  EXPECT_FALSE(e.playing());
  EXPECT_TRUE(e.resume_after_scrub);
  EXPECT_EQ(e.playhead, 100);
  EXPECT_EQ(e.player->shared->position.load(), e.sample_of(100));
  // 1920 samples are 40 ms at 48000, the length of the short burst heard for a scrub step.
  EXPECT_EQ(e.player->shared->scrub_frames.load(), 1920u);
  // A step to the same frame makes no sound; a new one does, clamped to E.
  e.player->shared->scrub_frames = 0;
  // The counter was set to 0 by hand above, so a value of 1920 afterwards can only come from this
  // seek.
  e.seek_to(100);
  EXPECT_EQ(e.player->shared->scrub_frames.load(), 0u);
  e.seek_to(900);
  EXPECT_EQ(e.playhead, 300);
  EXPECT_EQ(e.player->shared->scrub_frames.load(), 1920u);
  e.prefs.scrub_audio = false;
  e.player->shared->scrub_frames = 0;
  e.seek_to(120);
  EXPECT_EQ(e.player->shared->scrub_frames.load(), 0u);
  // Held button: still paused; released: playback resumes from the playhead.
  Ui ui;
  ui.held[kPrimary] = true;
  // The resume waits for a frame in which the primary button is up; `resume_after_scrub` carries
  // the wish across frames until then.
  frame(e, ui, 10.0);
  EXPECT_FALSE(e.playing());
  ui.held[kPrimary] = false;
  frame(e, ui, 10.1);
  EXPECT_FALSE(e.resume_after_scrub);
  EXPECT_TRUE(e.playing());
  EXPECT_EQ(e.playhead, 120);
  // A scrub during a shuttle ends it and keeps the shuttle's frame.
  e.play_at_rate(2);
  clock_.advance(0.5);
  e.shuttle_step();
  // Half a second at 2x is 30 frames, so 120 becomes 150.
  EXPECT_EQ(e.playhead, 150);
  e.seek_to(10);
  EXPECT_FALSE(e.shuttle);
  EXPECT_FALSE(e.playing());
  EXPECT_EQ(e.playhead, 10);
}

// Edit points are the timeline start, both ends of each clip, and markers: 0, 10, 30, 50, 60, 80.
// The search is strict, so a playhead on a point moves off it, and at the first or last point it
// stays put.
TEST_F(Transport, EditPointsAndMarks) {
  Editor e = make();
  set_timeline(e, 0);
  Clip c;
  c.media = 1;
  c.start = 10;
  c.len = 20;
  e.project.place_clip(0, c);  // points 0, 10, 30
  e.project.toggle_marker(50);
  c.start = 60;
  e.project.place_clip(0, c);  // 60, 80
  const struct {
    std::int64_t from;
    bool next;
    std::int64_t to;
  } cases[] = {{10, true, 30}, {10, false, 0}, {30, true, 50},
               {0, false, 0},  {80, true, 80}, {45, false, 30}};
  for (const auto& k : cases) {
    e.playhead = k.from;
    e.goto_edit_point(k.next);
    EXPECT_EQ(e.playhead, k.to) << k.from << (k.next ? " next" : " previous");
  }
}

// The editor here is built through `create` and not the manual clock, so time passes by itself.
// The checks are therefore bounds: 300 would need 260 frames, over 8 seconds, to pass between the
// calls.
TEST_F(Transport, PlaysOnTheDummyAudioDevice) {
  Editor e = Editor::create(test::shared_gpu(), std::vector<std::string>{"--shot", "x.png"});
  set_timeline(e, 300);
  e.playhead = 40;
  e.play_pause();
  EXPECT_TRUE(e.playing());
  e.playback_clock_step();
  EXPECT_GE(e.playhead, 40);
  e.play_pause();
  EXPECT_FALSE(e.playing());
  EXPECT_GE(e.playhead, 40);
  EXPECT_LT(e.playhead, 300);
}

}  // namespace
}  // namespace zinvo
