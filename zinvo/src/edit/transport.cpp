// Transport: play and pause, Play In to Out, the J/K/L shuttle with doubling
// rates, steps to edit points, scrubbing with a short burst of sound, and
// the tick's steps that move the playhead from the audio clock (normal
// playback) or the wall clock (shuttles) and read the Space bar.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Sound of a scrub step: 40 ms at 48 kHz.
constexpr std::uint64_t kScrubFrames = 1920;
// Space held longer than this (seconds) plays fast instead of toggling.
constexpr double kSpaceHold = 0.18;

std::int64_t saturating_frame(double f) {
  if (std::isnan(f)) return 0;
  if (f >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.223372036854775807e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

}  // namespace

double fastest_shuttle_rate(std::uint64_t shuttle_max) {
  constexpr double kRates[] = {4.0, 8.0, 16.0, 32.0};
  return kRates[std::min<std::uint64_t>(shuttle_max, 3)];
}

std::int64_t step_table_frames(std::uint64_t index, double fps) {
  // A positive entry counts frames, a negative one seconds.
  constexpr std::int64_t kSteps[] = {5, 10, -1, -2, -5};
  const std::int64_t step = kSteps[std::min<std::uint64_t>(index, 4)];
  if (step > 0) return step;
  return std::max<std::int64_t>(saturating_frame(std::round(static_cast<double>(-step) * fps)), 1);
}

double Editor::fps() const {
  return timeline_fps(project.settings);
}

std::int64_t Editor::frame_of(std::uint64_t sample) const {
  return sample_to_frame(project.settings, sample);
}

void Editor::start_output_at(std::int64_t frame, double speed) {
  if (!player || !player->shared) return;
  if (mix_stale) {
    player->shared->set_mix(project, media_map);
    mix_stale = false;
  }
  player->play(sample_of(frame), speed);
}

void Editor::stop_shuttle_at_playhead() {
  shuttle.reset();
  if (playing()) {
    pause_output();
    player->seek(sample_of(playhead));
  }
}

void Editor::play_pause() {
  if (hooks.play_pause) {
    hooks.play_pause(*this);
    return;
  }
  // 1. Space or Play during a shuttle ends it and toggles nothing.
  if (shuttle) {
    stop_shuttle_at_playhead();
    return;
  }
  // 2. Pause where the sound is.
  if (playing()) {
    pause_output();
    play_until.reset();
    playhead = frame_of(player->position());
    return;
  }
  // 3. Play; from the last frame or past it, from the start again.
  if (playhead >= std::max<std::int64_t>(project.end_frame(), 0) - 1) playhead = 0;
  start_output_at(playhead, 1.0);
}

void Editor::play_in_to_out(double now) {
  const std::int64_t start = in_mark.value_or(playhead);
  if (!out_mark || *out_mark <= start) {
    set_status("Set In (I) and Out (O) marks first", true, now);
    return;
  }
  shuttle.reset();
  if (playing()) play_pause();
  set_playhead(start);
  play_pause();
  play_until = *out_mark;
}

void Editor::play_at_rate(double rate) {
  const Instant started = player && player->shared ? player->shared->now() : Instant::clock::now();
  shuttle = Shuttle{rate, static_cast<double>(playhead), started};
  if (rate > 0) {
    start_output_at(playhead, std::max(rate, 0.01));
  } else if (playing()) {
    pause_output();  // reverse shuttles are silent
  }
}

void Editor::shuttle_reverse() {
  if (shuttle && shuttle->rate < 0) {
    const double doubled = 2 * shuttle->rate;
    play_at_rate(std::isnan(doubled) ? doubled
                                     : std::max(doubled, -fastest_shuttle_rate(prefs.shuttle_max)));
    return;
  }
  const Instant started = player && player->shared ? player->shared->now() : Instant::clock::now();
  shuttle = Shuttle{-1.0, static_cast<double>(playhead), started};
  if (playing()) pause_output();
}

void Editor::stop_transport() { stop_shuttle_at_playhead(); }

void Editor::shuttle_forward() {
  if (shuttle && shuttle->rate > 0) {
    play_at_rate(std::min(2 * shuttle->rate, fastest_shuttle_rate(prefs.shuttle_max)));
  } else if (playing()) {
    shuttle = Shuttle{2.0, static_cast<double>(playhead), player->shared->now()};
    start_output_at(playhead, 2.0);
  } else {
    shuttle.reset();
    play_pause();
  }
}

void Editor::goto_edit_point(bool next) {
  const std::vector<std::int64_t> points = project.edit_points({});
  if (next) {
    auto it = std::upper_bound(points.begin(), points.end(), playhead);
    if (it != points.end()) set_playhead(*it);
  } else {
    auto it = std::lower_bound(points.begin(), points.end(), playhead);
    if (it != points.begin()) set_playhead(*std::prev(it));
  }
}

void Editor::seek_to(std::int64_t frame) {
  // 1. A scrub pauses playback for the drag.
  if (playing() || shuttle) {
    const bool was_shuttle = shuttle.has_value();
    shuttle.reset();
    if (playing()) {
      pause_output();
      if (was_shuttle) {
        player->seek(sample_of(playhead));
      } else {
        playhead = frame_of(player->position());
        play_until.reset();
      }
    }
    resume_after_scrub = true;
  }
  // 2, 3. Move, and sound the new frame briefly.
  const std::int64_t before = playhead;
  set_playhead(frame);
  if (playhead != before && !playing() && prefs.scrub_audio && player && player->shared) {
    if (mix_stale) {
      player->shared->set_mix(project, media_map);
      mix_stale = false;
    }
    player->shared->scrub(sample_of(playhead), kScrubFrames);
  }
}

void Editor::playback_clock_step() {
  if (!playing() || shuttle) return;
  const std::int64_t f = frame_of(player->position());
  const bool range = in_mark && out_mark && *out_mark > *in_mark;
  const std::int64_t stop = play_until ? *play_until
                            : range && loop_playback
                                ? *out_mark
                                : std::max<std::int64_t>(project.end_frame(), 0);
  if (f < stop) {
    playhead = std::max<std::int64_t>(f, 0);
  } else if (!play_until && loop_playback) {
    playhead = range ? *in_mark : 0;
    player->seek(sample_of(playhead));
  } else {
    pause_output();
    playhead = stop;
    play_until.reset();
  }
}

void Editor::space_bar_step(const Ui& ui, double now) {
  // A release first, so a release and a new press in one frame start a new hold.
  if (ui.space_released) {
    space_down_at.reset();
    if (space_shuttle) {
      space_shuttle = false;
      stop_shuttle_at_playhead();
    } else {
      play_pause();  // a tap toggles on release
    }
  }
  if (ui.space_held) {
    if (!space_down_at) space_down_at = now;
    if (now - *space_down_at > kSpaceHold && !space_shuttle) {
      space_shuttle = true;
      const Instant started =
          player && player->shared ? player->shared->now() : Instant::clock::now();
      shuttle = Shuttle{2.0, static_cast<double>(playhead), started};
      start_output_at(playhead, 2.0);
    }
  }
}

void Editor::shuttle_step() {
  if (!shuttle) return;
  const Instant now = player && player->shared ? player->shared->now() : Instant::clock::now();
  const double elapsed =
      now > shuttle->start ? std::chrono::duration<double>(now - shuttle->start).count() : 0.0;
  const std::int64_t f =
      saturating_frame(std::round(shuttle->start_frame + elapsed * fps() * shuttle->rate));
  const std::int64_t end = std::max<std::int64_t>(project.end_frame(), 0);
  playhead = std::clamp<std::int64_t>(f, 0, end);
  if ((shuttle->rate < 0 && playhead <= 0) || (shuttle->rate > 0 && playhead >= end)) {
    stop_shuttle_at_playhead();
  }
}

}  // namespace zinvo
