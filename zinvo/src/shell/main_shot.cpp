// The headless screenshot harness: the editor without a window, fed a
// scripted input one frame at a time, each frame rendered into an offscreen
// texture; the last one is written as PNG, and on request the project state
// is printed as text.
//
//   zinvo --shot out.png [--size WxH] [--scale k] [--frames n]
//         [--script "step; step; ..."] [--dump]
//
// A harness run reads the user's settings but never writes them, and writes
// and scans no recovery files, unless it names its own files through
// ZINVO_SETTINGS and ZINVO_AUTOSAVE_DIR. SIGINT, SIGTERM and SIGHUP end it at
// once, a running export's staged file removed, with the signal's status.
#include <time.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "edit/frame_arith.hpp"
#include "zinvo/app/main.hpp"
#include "zinvo/app/shot.hpp"
#include "zinvo/media/sink.hpp"
#include "zinvo/media/still.hpp"
#include "zinvo/media/stop.hpp"

namespace zinvo {

namespace {

std::string_view trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Vec2> parse_point(std::string_view s) {
  const std::size_t comma = s.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto x = parse_number(s.substr(0, comma));
  auto y = parse_number(s.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return Vec2{static_cast<float>(*x), static_cast<float>(*y)};
}

std::uint32_t to_pixels(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The most frames a "settle" step waits.
constexpr std::uint32_t kSettleFrames = 600;

// Whether a background job whose result the screen shows is still running:
// an import, an export, or a thumbnail asked for and not yet arrived.
bool settling(const Editor& e) {
  return e.jobs.ingests_running > 0 || e.jobs.export_running || !e.thumbs.pending.empty();
}

// Sleeps for `ms`, or until a stop signal comes.
void pause_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR && !stop::stop_requested()) {
  }
}

}  // namespace

ShotOptions shot_options(std::span<const std::string> args) {
  ShotOptions o;
  if (auto size = option_value(args, "--size")) {
    const std::size_t x = size->find('x');
    if (x != std::string::npos) {
      auto w = parse_count(std::string_view(*size).substr(0, x));
      auto h = parse_count(std::string_view(*size).substr(x + 1));
      if (w && h) {
        o.width = *w;
        o.height = *h;
      }
    }
  }
  if (auto scale = option_value(args, "--scale")) {
    std::string_view s = *scale;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    o.scale = ec == std::errc() && end == s.data() + s.size() ? v : 1.0;
  }
  if (auto frames = option_value(args, "--frames")) o.frames = parse_count(*frames).value_or(3);
  o.dump = false;
  for (const std::string& a : args) o.dump = o.dump || a == "--dump";
  return o;
}

std::pair<std::uint32_t, std::uint32_t> ShotOptions::pixels() const {
  return {to_pixels(width * scale), to_pixels(height * scale)};
}

std::deque<std::string> script_steps(std::string_view script) {
  std::deque<std::string> steps;
  std::size_t at = 0;
  while (at <= script.size()) {
    std::size_t semi = script.find(';', at);
    if (semi == std::string_view::npos) semi = script.size();
    std::string_view step = trim(script.substr(at, semi - at));
    if (!step.empty()) steps.emplace_back(step);
    at = semi + 1;
  }
  return steps;
}

std::optional<KeyChord> script_chord(std::string_view text, bool& ctrl, bool& shift, bool& alt,
                                     bool& space) {
  ctrl = shift = alt = space = false;
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t plus = text.find('+', at);
    parts.push_back(
        text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "ctrl") ctrl = true;
    if (parts[i] == "shift") shift = true;
    if (parts[i] == "alt") alt = true;
  }
  const std::string_view key = parts.back();
  struct Named {
    std::string_view name;
    KeyKind kind;
    std::uint32_t code;
    std::uint8_t fn;
  };
  static constexpr Named kNames[] = {
      {"space", KeyKind::Space, 0, 0},
      {"enter", KeyKind::Enter, 0, 0},
      {"esc", KeyKind::Escape, 0, 0},
      {"backspace", KeyKind::Backspace, 0, 0},
      {"delete", KeyKind::Delete, 0, 0},
      {"tab", KeyKind::Tab, 0, 0},
      {"left", KeyKind::Left, 0, 0},
      {"right", KeyKind::Right, 0, 0},
      {"up", KeyKind::Up, 0, 0},
      {"down", KeyKind::Down, 0, 0},
      {"home", KeyKind::Home, 0, 0},
      {"end", KeyKind::End, 0, 0},
      {"f11", KeyKind::Function, 0, 11},
      {"comma", KeyKind::Char, ',', 0},
      {"quote", KeyKind::Char, '\'', 0},
      {"period", KeyKind::Char, '.', 0},
      {"semicolon", KeyKind::Char, ';', 0},
  };
  std::optional<KeyChord> chord;
  for (const Named& n : kNames) {
    if (key == n.name) chord = KeyChord{n.kind, n.fn, n.code};
  }
  if (!chord && !key.empty()) {
    // Exactly one character, as it is written.
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(key.size());
    std::uint32_t cp = 0;
    const auto b0 = static_cast<unsigned char>(key[0]);
    const int n = b0 < 0x80         ? 1
                  : (b0 >> 5) == 6  ? 2
                  : (b0 >> 4) == 14 ? 3
                  : (b0 >> 3) == 30 ? 4
                                    : 0;
    if (n > 0 && n == len) {
      cp = n == 1 ? b0 : b0 & (0x7f >> n);
      for (i = 1; i < n; ++i) cp = cp << 6 | (static_cast<unsigned char>(key[i]) & 0x3f);
      chord = KeyChord{KeyKind::Char, 0, cp};
    }
  }
  if (!chord) return std::nullopt;
  chord->ctrl = ctrl;
  chord->shift = shift;
  chord->alt = alt;
  // Space with Ctrl or Alt is a chord, not the Space bar.
  space = chord->kind == KeyKind::Space && !ctrl && !alt;
  return chord;
}

void apply_script_step(Ui& ui, std::deque<std::string>& queue, std::uint32_t& wait,
                       const std::string& step) {
  const std::size_t space = step.find(' ');
  const std::string_view word = std::string_view(step).substr(0, space);
  const std::string_view arg =
      space == std::string::npos ? std::string_view{} : std::string_view(step).substr(space + 1);
  auto press = [&](bool twice) {
    if (auto p = parse_point(arg)) ui.pointer = *p;
    ui.held[kPrimary] = true;
    ui.pressed[kPrimary] = true;
    ui.double_click = twice;
    queue.emplace_front("up");
  };
  if (word == "move") {
    if (auto p = parse_point(arg)) ui.pointer = *p;
  } else if (word == "down") {
    ui.held[kPrimary] = true;
    ui.pressed[kPrimary] = true;
  } else if (word == "up") {
    ui.held[kPrimary] = false;
    ui.released[kPrimary] = true;
  } else if (word == "click") {
    press(false);
  } else if (word == "dbl") {
    press(true);
  } else if (word == "rclick") {
    if (auto p = parse_point(arg)) ui.pointer = *p;
    ui.pressed[kSecondary] = true;
  } else if (word == "wheel") {
    ui.wheel.y = static_cast<float>(parse_number(arg).value_or(0));
  } else if (word == "key") {
    bool ctrl = false, shift = false, alt = false, is_space = false;
    auto chord = script_chord(arg, ctrl, shift, alt, is_space);
    ui.ctrl = ctrl;
    ui.shift = shift;
    ui.alt = alt;
    if (chord) {
      ui.keys.push_back(*chord);
      if (is_space) ui.space_released = true;
    }
  } else if (word == "type") {
    ui.typed += arg;
  } else if (word == "drop") {
    ui.dropped_files.emplace_back(std::string(arg));
  } else if (word == "wait") {
    wait = arg.empty() ? 1 : parse_count(arg).value_or(1);
  } else if (word == "spacedown") {
    ui.space_held = true;
  } else if (word == "spaceup") {
    ui.space_held = false;
    ui.space_released = true;
  } else {
    std::fprintf(stderr, "unknown script step %s\n", step.c_str());
  }
}

std::string format_clip(const Clip& c, bool selected) {
  std::string s = "#" + std::to_string(c.id) + "[" + std::to_string(c.start) + ".." +
                  std::to_string(sat_add(c.start, c.len)) + " in=";
  {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", c.src_in);
    s += buf;
  }
  auto num = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return std::string(buf);
  };
  if (std::abs(c.speed - 1.0) > 1e-9) s += " speed=" + num(c.speed);
  if (!c.enabled) s += " OFF";
  if (c.dissolve > 0) s += " dissolve=" + std::to_string(c.dissolve);
  if (c.color != 0) s += " label=" + std::to_string(c.color);
  if (c.props.volume != 1.0f) s += " vol=" + two_decimals(c.props.volume);
  if (c.props.fade_in > 0 || c.props.fade_out > 0) {
    s += " fade=" + std::to_string(c.props.fade_in) + "/" + std::to_string(c.props.fade_out);
  }
  if (c.gen) s += " gen=" + c.gen->label();
  if (!c.effects.empty()) {
    s += " fx=";
    for (std::size_t i = 0; i < c.effects.size(); ++i) {
      if (i > 0) s += "+";
      s += to_string(c.effects[i].kind);
    }
  }
  if (c.anim_in.kind != AnimKind::None) {
    s += " in=" + std::string(to_string(c.anim_in.kind)) + "/" + std::to_string(c.anim_in.len);
  }
  if (c.anim_out.kind != AnimKind::None) {
    s += " out=" + std::string(to_string(c.anim_out.kind)) + "/" + std::to_string(c.anim_out.len);
  }
  if (c.anim_loop.kind != LoopKind::None) s += " loop=" + std::string(to_string(c.anim_loop.kind));
  for (const Anim& a : c.anims) {
    s += " key[" + to_string(a.p) + "]=";
    for (std::size_t i = 0; i < a.keys.size(); ++i) {
      if (i > 0) s += ",";
      s += std::to_string(a.keys[i].t) + ":" + two_decimals(a.keys[i].v);
    }
  }
  if (c.dissolve > 0 && !(c.trans.size() == 1 && c.trans.front() == TransitionKind::Dissolve)) {
    s += " trans=" + fmt_list(c.trans);
  }
  if (selected) s += " *";
  return s + "]";
}

std::string shot_dump(const Editor& e) {
  const Project& p = e.project;
  char buf[256];
  std::snprintf(
      buf, sizeof buf, "timeline %ux%u @ %.3f fps, duration %lld frames, playhead %lld\n",
      p.settings.width, p.settings.height,
      static_cast<double>(p.settings.fps_num) / std::max<std::uint32_t>(p.settings.fps_den, 1),
      static_cast<long long>(p.end_frame()), static_cast<long long>(e.playhead));
  std::string out = buf;
  for (const Track& t : p.tracks) {
    out += "  " + t.name + ": ";
    std::vector<const Clip*> clips;
    for (const Clip& c : t.clips) clips.push_back(&c);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip* a, const Clip* b) { return a->start < b->start; });
    for (std::size_t i = 0; i < clips.size(); ++i) {
      if (i > 0) out += " ";
      const bool selected =
          std::find(e.selection.begin(), e.selection.end(), clips[i]->id) != e.selection.end();
      out += format_clip(*clips[i], selected);
    }
    out += "\n";
  }
  out += "  markers: [";
  for (std::size_t i = 0; i < p.markers.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(p.markers[i].at);
  }
  out += "]\n";
  out += std::string("  undo: ") + (e.history.undo.empty() ? "false" : "true") +
         "  redo: " + (e.history.redo.empty() ? "false" : "true") + "\n";
  const auto& job = e.export_window.job.state;
  if (auto* r = std::get_if<ExportState::Running>(&job)) {
    std::snprintf(buf, sizeof buf, "  export running %llu/%llu at %.0f fps\n",
                  static_cast<unsigned long long>(r->done),
                  static_cast<unsigned long long>(r->total), r->fps);
    out += buf;
  } else if (auto* d = std::get_if<ExportState::Done>(&job)) {
    std::snprintf(buf, sizeof buf, "  export done: %llu frames in %.2fs (%.0f fps) -> ",
                  static_cast<unsigned long long>(d->frames), d->seconds,
                  d->seconds > 0 ? static_cast<double>(d->frames) / d->seconds : 0.0);
    out += buf + d->path.string() + " [" + d->description + "]\n";
  } else if (auto* f = std::get_if<ExportState::Failed>(&job)) {
    out += "  export failed: " + f->message + "\n";
  }
  return out;
}

std::expected<void, std::string> run_shot(std::span<const std::string> args,
                                          const std::string& path) {
  // SIGINT, SIGTERM and SIGHUP stop a harness run as they stop the console
  // tool's commands: the frame loop ends, a running export is cancelled, which
  // removes its staged file, and the process ends by the signal (run_program).
  // SDL (started by the audio output) would otherwise turn them into a quit
  // event that nothing here reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  stop::install_stop_signals();
  // No message box is shown: a question counts as Cancel, and the caption
  // and text go to standard error.
  set_message_box_hook([](const MessageBoxRequest& r) -> std::optional<std::size_t> {
    std::fprintf(stderr, "%s: %s\n", r.caption.c_str(), r.text.c_str());
    return std::nullopt;
  });
  // 1.
  const ShotOptions options = shot_options(args);
  const auto [width, height] = options.pixels();
  // 2, 3.
  const gpu::Instance instance = gpu::Instance::create();
  auto init = init_gpu(instance, nullptr);
  if (!init) return std::unexpected(init.error());
  GpuContext gpu = std::move(init->gpu);
  auto renderer = UiRenderer::create(gpu.device, gpu.queue, gpu::TextureFormat::Rgba8Unorm);
  if (!renderer) return std::unexpected(renderer.error().message);
  Ui ui;
  Editor editor = Editor::create(gpu, args);
  // 4.
  auto texture =
      gpu.device.create_texture({"shot",
                                 {width, height, 1},
                                 1,
                                 1,
                                 gpu::TextureFormat::Rgba8Unorm,
                                 gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
  if (!texture) return std::unexpected(texture.error().message);
  const gpu::TextureView view = texture->create_view();
  // 5.
  std::deque<std::string> queue = script_steps(option_value(args, "--script").value_or(""));
  // 6.
  const auto started = std::chrono::steady_clock::now();
  std::uint32_t wait = 0;
  std::uint32_t frames = 0;
  bool settle = false;
  std::uint32_t settle_frames = 0;
  while (!stop::stop_requested() &&
         !(queue.empty() && wait == 0 && !settle && frames >= options.frames)) {
    // A running export is drawn at the window's slower pace while the
    // script settles on it, so that the job has the processor as it would
    // under a window.
    const bool paced = settle && editor.jobs.export_running;
    pause_ms(paced ? static_cast<long>(kExportRedrawMs) : !queue.empty() || wait > 0 || settle ? 30 : 120);
    ui.time =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() + 10;
    // A "settle" step holds the steps after it while the editor's jobs run,
    // so that a screenshot shows their pictures; the frame that finds them
    // done takes the next step.
    if (settle) settle = settling(editor) && ++settle_frames < kSettleFrames;
    if (settle) {
      // This frame takes no step.
    } else if (wait > 0) {
      --wait;
    } else if (!queue.empty()) {
      std::string step = std::move(queue.front());
      queue.pop_front();
      if (step == "settle") {
        settle = true;
        settle_frames = 0;
      } else {
        apply_script_step(ui, queue, wait, step);
      }
    }
    gpu::CommandEncoder encoder = gpu.device.create_command_encoder("shot");
    const float ui_scale = editor.prefs.ui_scale;
    ui.begin_frame(static_cast<float>(options.width) / ui_scale,
                   static_cast<float>(options.height) / ui_scale,
                   ui_scale * static_cast<float>(options.scale));
    editor.update_frame(ui, gpu, *renderer, encoder);
    ui.end_frame();
    const Color bg = ui.theme.color(Theme::background);
    const gpu::Color clear{(bg & 0xff) / 255.0, ((bg >> 8) & 0xff) / 255.0,
                           ((bg >> 16) & 0xff) / 255.0, 1.0};
    (void)renderer->render(gpu.device, gpu.queue, encoder, view, width, height, ui.text_system,
                           ui.layers[kLayerBase], ui.layers[kLayerOverlay], ui.layers[kLayerTop],
                           clear);
    (void)gpu.queue.submit(encoder.finish());
    input::end_of_frame(ui);
    ui.ctrl = ui.shift = ui.alt = false;
    ++frames;
  }
  if (stop::stop_requested()) {
    editor.end_export();
    return std::unexpected(std::string("stopped"));
  }
  // 7.
  if (options.dump) {
    const std::string dump = shot_dump(editor);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
  }
  // An export still running ends as it does when the window quits, its
  // staged file removed.
  editor.end_export();
  // 8, 9.
  auto pixels = read_texture_rgba(gpu.device, gpu.queue, *texture);
  if (!pixels) return std::unexpected(pixels.error());
  // 10. The picture is encoded (loading the still-image module) before the
  // output is touched, then written through a staged file: a failure leaves
  // an earlier picture, a link or a device at the path as it was.
  auto png = encode_png(*pixels, width, height);
  if (!png) return std::unexpected(png.error());
  if (auto written = write_whole_file(path, *png); !written)
    return std::unexpected(file_error_text(written.error()));
  // 11.
  std::printf("wrote %s (%ux%u, GPU %s)\n", path.c_str(), width, height, editor.gpu_name.c_str());
  return {};
}

}  // namespace zinvo
