// The per-frame tick: the live preferences brought into force and saved, the
// background results, the timers, the keys and the interface, in a fixed
// order every frame.
#include <algorithm>
#include <cmath>

#include "zinvo/app/app.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "project/file_util.hpp"

namespace zinvo {

namespace {

using Clock = std::chrono::steady_clock;

// The theme colour of #rrggbb, red in the low byte.
Color opaque(std::uint32_t hex) { return rgb(hex); }

std::uint8_t channel(Color c, int shift) { return static_cast<std::uint8_t>((c >> shift) & 0xff); }

Color pack(int r, int g, int b) {
  return static_cast<Color>(r) | static_cast<Color>(g) << 8 | static_cast<Color>(b) << 16 |
         0xff000000u;
}

}  // namespace

void Editor::apply_live_prefs(Ui& ui, double now) {
  // 1. A queued status message gets its expiry from this frame's clock.
  if (queued_status) {
    auto [text, error] = std::move(*queued_status);
    queued_status.reset();
    set_status(std::move(text), error, now);
  }
  // 2. The live layout values go into the preferences.
  store_live_layout();
  // 3. The font; a family that cannot be loaded is replaced by the one in use.
  if (ui.text_system.family() != prefs.font) {
    ui.set_fonts(FontSet::load(prefs.font));
    prefs.font = ui.text_system.family();
  }
  // 4. The accent and the colours derived from it.
  const Color accent = opaque(kAccentColors[std::min<std::uint64_t>(prefs.accent, 6)]);
  if (ui.theme.colors[Theme::accent] != accent) {
    const int r = channel(accent, 0), g = channel(accent, 8), b = channel(accent, 16);
    ui.theme.colors[Theme::accent] = accent;
    ui.theme.colors[Theme::on_accent] =
        0.299 * r + 0.587 * g + 0.114 * b > 150 ? rgb(0x1a1307) : rgb(0xffffff);
    auto toward_white = [](int ch) {
      return std::clamp(static_cast<int>(std::lround(ch + (255 - ch) * 0.15)), 0, 255);
    };
    ui.theme.colors[11] = pack(toward_white(r), toward_white(g), toward_white(b));
    ui.theme.colors[20] = accent;
  }
  // 5. Settings applied every frame.
  ui.tooltips_enabled = prefs.tooltips;
  if (compositor) {
    compositor->preview_fixed = prefs.preview != 0;
    compositor->preview_level =
        prefs.preview == 0
            ? 0
            : static_cast<std::uint32_t>(std::min<std::uint64_t>(prefs.preview, 3) - 1);
    compositor->frame_budget = kFrameCacheMiB[std::min<std::uint64_t>(prefs.cache, 4)] << 20;
  }
  history.limit = prefs.undo_levels;
  if (player && player->shared) player->shared->gain = std::clamp(prefs.volume, 0.0f, 2.0f);
  // 6. The output device.
  if (player && (!audio_device_applied || *audio_device_applied != prefs.audio_device)) {
    if (!(player->preferred_device == prefs.audio_device && player->stream)) {
      player->preferred_device = prefs.audio_device;
      const bool was_playing = playing();
      const std::uint64_t at = player->position();
      player->stream.reset();
      if (auto started = player->start_output(); started) {
        player_status = player->device_name;
      } else {
        player_status = "no audio output (" + started.error() + ")";
      }
      player->seek(at);
      if (was_playing && !player->stream) {
        player->wall_clock = Player::WallClock{player->shared->now(), at};
      }
    }
    audio_device_applied = prefs.audio_device;
  }
  // 7. The key map follows the preset and the user's bindings.
  if (prefs.keymap != keymap_source.preset || prefs.keys != keymap_source.keys) {
    keymap = Keymap::build(prefs.keymap, prefs.keys);
    keymap_source = KeymapSource{prefs.keymap, prefs.keys};
  }
  // 8. The delayed save: at most every 0.5 s, never while a widget is held.
  if (!(prefs == prefs_saved) && now - prefs_saved_at > 0.5 && ui.active == 0) {
    save_prefs();
    prefs_saved = prefs.clone();
    prefs_saved_at = now;
  }
}

void Editor::autosave_timer(double now) {
  if (hooks.autosave_timer) {
    hooks.autosave_timer(*this, now);
    return;
  }
  if (autosave_due(now, last_autosave_at, autosave_setting(prefs)) && keeps_recovery &&
      has_unsaved_work(project, saved)) {
    (void)write_autosave(project, project_path, autosave_path, project_file_identity);
  }
}

void Editor::key_commands(Ui& ui, const GpuContext& gpu, double now) {
  // A Space release the window never reported ends fast play.
  if (space_shuttle && !ui.space_held && !ui.space_released) {
    space_shuttle = false;
    space_down_at.reset();
    stop_shuttle_at_playhead();
  }
  const bool editing = ui.text_edit.has_value();
  if (modal.is_none() && !editing && !export_window.open) {
    if (ui.popup_open) return;  // the popup handles its own keys
    // 1. The Space bar never reaches the key map; a Space with Ctrl or Alt
    // is a chord of its own (Play In to Out) and does.
    std::vector<KeyChord> chords;
    for (const KeyChord& c : ui.keys) {
      if (c.kind != KeyKind::Space || c.ctrl || c.alt) chords.push_back(c);
    }
    ui.keys.clear();
    // 2, 3. Held and released.
    if (hooks.space_bar) {
      hooks.space_bar(*this, ui, now);
    } else {
      space_bar_step(ui, now);
    }
    // 4. Bound chords run their command; an unbound Escape leaves full
    // screen or clears the selection; the rest go back for the widgets.
    std::vector<KeyChord> unbound;
    for (const KeyChord& c : chords) {
      if (auto action = keymap.lookup(c)) {
        run_action(*action, ui, gpu);
      } else if (c.kind == KeyKind::Escape && !c.ctrl && !c.shift && !c.alt) {
        if (preview_fullscreen) {
          preview_fullscreen = false;
          window_fullscreen_request = false;
        } else {
          selection.clear();
          timeline.selected_gap.reset();
        }
      } else {
        unbound.push_back(c);
      }
    }
    ui.keys.insert(ui.keys.end(), unbound.begin(), unbound.end());
    return;
  }
  if (auto* settings = modal.get<Modal::Settings>();
      settings != nullptr && settings->state && settings->state->capture != 255) {
    return;  // the settings window is waiting for a chord to bind
  }
  if (ui.take_key(KeyKind::Escape)) {
    if (!jobs.export_running) export_window.open = false;
    if (!modal.is_none()) {
      modal.kind = Modal::None{};
      if (ui.text_edit) ui.end_text_edit();
      ui.popup_open = false;  // a list of the closed dialog would hold the keys
    }
  }
}

void Editor::update_frame(Ui& ui, const GpuContext& gpu, UiRenderer& renderer,
                          gpu::CommandEncoder& encoder) {
  const double now = ui.time;
  ui_time = now;
  // Before anything of this frame writes a file: no reclaim of a killed
  // writer's leftovers takes a media file or cache of the project.
  fileio::keep_project_files(project);
  // 1-8.
  apply_live_prefs(ui, now);
  // 9. A pending undo snapshot once nothing is held or edited.
  if (pending_undo && ui.active == 0 && !ui.text_edit) commit_pending_undo();
  // 10. Playback paused for a scrub resumes when the button is up.
  if (resume_after_scrub && !ui.held[kPrimary]) {
    resume_after_scrub = false;
    if (!playing()) play_pause();
  }
  // 11, 12.
  drain_jobs(now);
  drain_pack_save(now);
  // 13.
  autosave_timer(now);
  // 14-16.
  if (hooks.thumbnail_drain) {
    hooks.thumbnail_drain(*this, gpu, renderer);
  } else {
    thumbs.drain(gpu.device, gpu.queue, renderer);
  }
  release_retired_tiles(renderer);
  captions::release_retired_tiles(*this, renderer);
  if (hooks.dropped_files) {
    hooks.dropped_files(*this, ui, now);
  } else {
    take_dropped_files(ui, now);
  }
  if (hooks.playback_clock) {
    hooks.playback_clock(*this, now);
  } else {
    playback_clock_step();
  }
  // 17. The interface's frame rate over the last second.
  const auto instant = Clock::now();
  frame_times.push_back(instant);
  while (frame_times.size() > 2 && instant - frame_times.front() > std::chrono::seconds(1)) {
    frame_times.pop_front();
  }
  if (frame_times.size() > 1) {
    const double span =
        std::chrono::duration<double>(frame_times.back() - frame_times.front()).count();
    display_fps = static_cast<double>(frame_times.size() - 1) / std::max(span, 1e-6);
  }
  // 18-20.
  key_commands(ui, gpu, now);
  if (hooks.shuttle) {
    hooks.shuttle(*this, now);
  } else {
    shuttle_step();
  }
  scene_cut_result(now);
  // 21.
  if (ui.pointer.x != ui.prev_pointer.x || ui.pointer.y != ui.prev_pointer.y) {
    pointer_moved_at = now;
  }
  // 22.
  interface(ui, gpu, renderer, encoder);
  // 23. The audio callback gets the edited project at the end of the frame,
  // in full screen too: the key map edits there as well.
  if (mix_stale && player && player->shared) {
    player->shared->set_mix(project, media_map);
    mix_stale = false;
  }
}

}  // namespace zinvo
