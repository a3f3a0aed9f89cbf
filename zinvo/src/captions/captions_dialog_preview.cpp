// The pictures of the Auto Captions dialog: the live preview, which plays
// the chosen style word by word over the real frame with the editor's
// compositor, and the preset and font-sample tiles, drawn on the CPU once
// per name and size and kept as textures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/app/captions_ui.hpp"
#include "zinvo/app/guides.hpp"
#include "zinvo/engine/compositor.hpp"
#include "zinvo/engine/titles.hpp"

namespace zinvo::captions {

namespace {

constexpr std::uint64_t kPlatformChips = 0x6361707469000000ull | 0x300;
// Each frame's preview clip is made afresh under this same id, so successive frames describe one
// continuing clip.
constexpr std::uint32_t kPreviewClip = 4294967295u;
constexpr Color kWhite = 0xffffffffu;

// A float number of pixels as a whole count, saturating; NaN gives 0.
std::uint32_t to_pixels(double v) {
  // Written as a negated test because NaN fails every comparison: it lands here with zero and
  // negative values instead of reaching the cast.
  if (!(v > 0)) return 0;
  // Checked before the cast, since converting a float that is out of range to an integer is
  // undefined.
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Subtraction that stops at the ends of the 64-bit range. It can only overflow when the signs
// differ, so the sign of b tells which end was passed: 5 minus the smallest value gives the
// largest.
std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

void draw_image(Ui& ui, Rect r, std::uint32_t image) {
  ui.draw().add_rect(r, {0, 0, 1, 1}, {kWhite, kWhite, kWhite, kWhite}, 0, 0, DrawMode::Image,
                     image);
}

// The clip the preview shows this frame: the group's caption started
// `step.into` frames before the rendered frame.
Clip preview_clip(const AutoCaptionsState& st, const PreviewStep& step, double fps) {
  const CaptionStyle& style = st.style;
  // A view into the state's word list, not a copy. The caller must pass a step with at least one
  // word, lying inside preview_words.
  const std::span<const std::string> words(st.preview_words.data() + step.first, step.count);
  Clip c;
  c.id = kPreviewClip;
  c.gen = Generator{build_caption_title(style, words, step.highlight, st.preview.settings.width,
                                        st.preview.settings.height)};
  // The rendered frame stays put and the clip slides back beneath it, which makes the caption move
  // over a still picture. With preview_frame 100 and into 7 the clip starts at 93.
  c.start = sub_sat(st.preview_frame, step.into);
  c.len = step.len;
  // The offset is measured from the middle of the frame, so position 0.5 gives 0, and 0.85 at
  // height 1080 gives 378. A value that is not finite falls back to the middle.
  const float y = static_cast<float>(st.preview.settings.height) * (style.position - 0.5f);
  c.props.y = std::isfinite(y) ? y : 0.0f;
  if (style.anim == AnimKind::None) {
    c.anim_in = {AnimKind::None, 0};
  } else {
    const std::int64_t n = frames_floor(fps * static_cast<double>(style.anim_secs));
    // The entrance lasts at least one frame and no longer than the clip: n of 0 becomes 1, and n
    // of 7 on a clip of 5 frames becomes 5.
    c.anim_in = {style.anim, n <= 0 ? 1 : std::min(n, std::max<std::int64_t>(c.len, 1))};
  }
  return c;
}

// The named tile's image id: from the cache, or made from the pixels
// `make` draws (width, height and RGBA rows) and added to it. Nothing when
// the GPU refuses the texture.
template <class Make>
std::optional<std::uint32_t> tile_image(Editor& e, const gpu::Device& device,
                                        const gpu::Queue& queue, UiRenderer& renderer,
                                        const std::string& name, Make&& make) {
  // 1.
  if (auto hit = e.captions.tile_textures.find(name); hit != e.captions.tile_textures.end())
    return hit->second.image;
  // 2. The emptied entries stay registered until this frame is drawn.
  const browser::TitleTileImage pixels = make();
  // An empty image is how `make` says there is nothing to draw. The buffer must also hold exactly
  // four bytes per pixel, 3200 for 40 by 20, as the upload below relies on it. Failures are not
  // cached, so the next call runs `make` again.
  if (pixels.width == 0 || pixels.height == 0 ||
      pixels.pixels.size() != std::size_t{pixels.width} * pixels.height * 4) {
    return std::nullopt;
  }
  // The whole cache is dropped at once, not the oldest entry. Tiles drawn earlier in this frame
  // may still refer to these image ids, so the textures move to retired_tiles and live until
  // release_retired_tiles. The test comes before the insertion, so the cache can reach one entry
  // above the limit.
  if (e.captions.tile_textures.size() > kTileCacheLimit) {
    for (auto& [key, tile] : e.captions.tile_textures)
      e.captions.retired_tiles.push_back(std::move(tile));
    e.captions.tile_textures.clear();
  }
  // 3.
  gpu::TextureDescriptor desc;
  desc.label = "preview";
  desc.size = {pixels.width, pixels.height, 1};
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  desc.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding;
  auto texture = device.create_texture(desc);
  if (!texture) return std::nullopt;
  gpu::TextureDataLayout layout;
  layout.bytes_per_row = pixels.width * 4;
  layout.rows_per_image = pixels.height;
  if (!queue.write_texture({*texture, 0, {}}, std::as_bytes(std::span(pixels.pixels)), layout,
                           {pixels.width, pixels.height, 1})) {
    return std::nullopt;
  }
  gpu::TextureView view = texture->create_view();
  // Ids come from the counter that the preview canvas also uses. One is spent even when
  // registration fails, so no id is handed out twice here.
  const std::uint32_t image = renderer.next_image_id++;
  if (!renderer.set_image(device, image, view)) return std::nullopt;
  // The texture and its view are stored along with the id, which keeps them alive for as long as
  // the id can be drawn.
  e.captions.tile_textures[name] =
      TileTexture{std::move(*texture), std::move(view), image, pixels.width, pixels.height};
  return image;
}

// Builds a cache key such as "cap-preset-3-160x90". The pixel size is part of it, so a change of
// interface scale draws a new tile instead of stretching an old one.
std::string tile_name(std::string_view kind, std::string_view key, std::uint32_t w,
                      std::uint32_t h) {
  return std::string(kind) + "-" + std::string(key) + "-" + std::to_string(w) + "x" +
         std::to_string(h);
}

}  // namespace

// ---------------------------------------------------------------------------
// Preview
// ---------------------------------------------------------------------------

Rect draw_preview(Editor& e, Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                  UiRenderer& renderer, AutoCaptionsState& st, Rect card, double now) {
  const Rect P = preview_rect(card, e.project.settings);
  const bool tall = portrait(e.project.settings);

  // Canvas upkeep: a canvas at the preview's pixel size under its own id.
  const float k = ui.scale();
  // Layout units times the interface scale, rounded to whole pixels: 270 at scale 1.5 gives 405.
  // The floor of 16 keeps a collapsed dialog from asking for an empty canvas.
  const std::uint32_t pw = std::max<std::uint32_t>(to_pixels(std::round(P.w * k)), 16);
  const std::uint32_t ph = std::max<std::uint32_t>(to_pixels(std::round(P.h * k)), 16);
  // Rebuilt only when the pixel size changes. The old id is unregistered before its canvas is
  // destroyed. If creation or registration fails, the canvas stays empty, the steps below skip it,
  // and the next frame tries again.
  if (!e.captions.canvas || e.captions.canvas->width != pw || e.captions.canvas->height != ph) {
    if (e.captions.canvas) renderer.remove_image(e.captions.canvas->image);
    e.captions.canvas.reset();
    if (auto canvas = Canvas::create(device, pw, ph)) {
      const std::uint32_t image = renderer.next_image_id++;
      if (renderer.set_image(device, image, canvas->view)) {
        e.captions.canvas = CaptionCanvas{std::move(*canvas), image, pw, ph};
      }
    }
  }

  // Animated caption.
  if (!st.preview_started) st.preview_started = now;
  const Settings& ps = st.preview.settings;
  const double fps = timeline_fps(ps);
  // The animation clock starts at the first frame drawn, because preview_started is set once and
  // then kept.
  const PreviewStep step =
      preview_step(st.preview_words.size(), st.style.words, now - *st.preview_started, fps);
  // The track's clips are replaced every frame by the current group, or by none when the step
  // holds no words, so old captions never pile up.
  if (st.preview_track < st.preview.tracks.size()) {
    std::vector<Clip> clips;
    if (step.count > 0) clips.push_back(preview_clip(st, step, fps));
    st.preview.tracks.edit(st.preview_track).clips = std::move(clips);
  }
  if (e.captions.canvas && e.compositor) {
    gpu::CommandEncoder encoder = device.create_command_encoder("caption-preview");
    (void)e.compositor->render(st.preview, e.media_map, st.preview_frame, e.captions.canvas->canvas,
                               encoder);
    (void)queue.submit(encoder.finish());
  }

  // Drawing.
  DrawList& dl = ui.draw();
  // The border is a shape one unit larger on each side, and the fill drawn next covers all but its
  // rim.
  dl.fill_rounded({P.x - 1, P.y - 1, P.w + 2, P.h + 2}, 9, ui.theme.color(Theme::popup_border));
  dl.fill_rounded(P, 8, rgb(0x08080a));
  if (e.captions.canvas) draw_image(ui, P, e.captions.canvas->image);
  if (tall) {
    if (st.platform != 0) guides::draw_platform_overlay(ui, P, chip_platform(st.platform));
    static const std::vector<std::string> kChips = {"None", "TikTok", "Shorts", "Reels"};
    std::size_t chip = static_cast<std::size_t>(std::min<std::uint64_t>(st.platform, 4));
    if (ui.segmented(kPlatformChips, {P.x, P.bottom() + 10, P.w, 28}, chip, kChips)) {
      // The choice is kept in the dialog's state, which the next frame's overlay reads, and in
      // converted form in the preferences.
      st.platform = chip;
      e.prefs.platform = chip_platform(chip);
    }
  }
  // The badge shows only when no platform is chosen or the frame is not portrait, leaving the
  // corner to the platform overlay otherwise.
  if (!tall || st.platform == 0) {
    dl.fill_rounded({P.x + 10, P.y + 10, 92, 20}, 10, Color{140} << 24);
    // Swings between 0.6 and 1.0, about once every 2.1 seconds; the clamp catches rounding past
    // the ends.
    const float pulse =
        std::clamp(static_cast<float>((std::sin(3 * now) * 0.5 + 0.5) * 0.4 + 0.6), 0.0f, 1.0f);
    dl.fill_rounded({P.x + 19, P.y + 17, 6, 6}, 3,
                    with_alpha(ui.theme.color(Theme::accent), pulse));
    dl.text(ui.text_system, {P.x + 30, P.y + 10, 70, 20}, face::medium, ui.theme.small_font_size,
            0x00ffffffu | Color{229} << 24, "Live preview", 0);
  }
  // Asks for another frame every time, since the animation would otherwise stop until the next
  // input.
  ui.repaint = true;
  return P;
}

// ---------------------------------------------------------------------------
// Tiles
// ---------------------------------------------------------------------------

void draw_preset_tile(Editor& e, Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                      UiRenderer& renderer, std::size_t index, const CaptionStyle& style,
                      Rect rect) {
  const float k = ui.scale();
  const std::uint32_t pw = to_pixels(rect.w * k), ph = to_pixels(rect.h * k);
  // The key holds the index but not the style, so an index must keep standing for the same style;
  // otherwise the picture first cached for it goes on being shown.
  const auto image = tile_image(
      e, device, queue, renderer, tile_name("cap-preset", std::to_string(index), pw, ph), [&] {
        const std::vector<std::string> words = {"Your", "words"};
        const Title title = build_caption_title(style, words, 1, 1920, 1080);
        return browser::render_text_tile(title, std::max<std::uint32_t>(pw, 8),
                                         std::max<std::uint32_t>(ph, 8), {0.19f, 0.21f, 0.27f});
      });
  if (image) draw_image(ui, rect, *image);
}

void draw_font_sample_tile(Editor& e, Ui& ui, const gpu::Device& device, const gpu::Queue& queue,
                           UiRenderer& renderer, std::string_view family, Rect rect) {
  const float k = ui.scale();
  const std::uint32_t pw = std::max<std::uint32_t>(to_pixels(rect.w * k), 8);
  const std::uint32_t ph = std::max<std::uint32_t>(to_pixels(rect.h * k), 8);
  const std::string name = tile_name("font-sample", family, pw, ph);
  const auto image = tile_image(e, device, queue, renderer, name, [&] {
    Title title = Title::default_title();
    title.text = std::string(family);
    title.font = std::string(family);
    title.size = 100;
    title.color = {0.93f, 0.93f, 0.95f};
    // Measured once for the block's size at scale 1; a sample that measures
    // nothing has no scale to fit it at and draws nothing.
    const TitleRaster measured = rasterise_title(title, 0.2f);
    // The tighter side decides. For a block of 300 by 100 in a tile of 200 by 50, height gives
    // 0.49 and width 0.67, so 0.49 is used. The 0.98 leaves a little room above and below.
    double scale =
        std::min(0.98 * ph / measured.size[1], static_cast<double>(pw) / measured.size[0]);
    if (std::isnan(scale)) scale = 0.98 * ph / measured.size[1];
    if (!(scale > 0) || !std::isfinite(scale)) return browser::TitleTileImage{};
    const TitleRaster r = rasterise_title(title, static_cast<float>(scale));
    browser::TitleTileImage out{pw, ph, std::vector<std::uint8_t>(std::size_t{pw} * ph * 4, 0)};
    const std::uint32_t rows = std::min(ph, r.height);
    // Centres the text vertically, 5 rows down for a 40-row raster in a 50-row tile, while columns
    // start at the left edge.
    const std::int64_t shift = (static_cast<std::int64_t>(ph) - r.height) / 2;
    const std::size_t cols = std::min(pw, r.width);
    for (std::uint32_t row = 0; row < rows; ++row) {
      const std::int64_t dst = row + shift;
      if (dst < 0 || dst >= ph) continue;
      // Rows are copied one by one because the raster and the tile have different widths and so
      // different strides; pixels not covered stay transparent.
      std::copy_n(r.pixels.begin() + std::size_t{row} * r.width * 4, cols * 4,
                  out.pixels.begin() + static_cast<std::size_t>(dst) * pw * 4);
    }
    return out;
  });
  if (image) draw_image(ui, rect, *image);
}

// Call this once the frame that used these tiles has been drawn. The renderer forgets each id
// first, and only then does clearing the list free the textures.
void release_retired_tiles(Editor& e, UiRenderer& renderer) {
  for (const TileTexture& tile : e.captions.retired_tiles) renderer.remove_image(tile.image);
  e.captions.retired_tiles.clear();
}

}  // namespace zinvo::captions
