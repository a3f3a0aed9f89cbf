// The browser's preview pictures: which media frame they show, the small
// throw-away projects the compositor renders for effect, look and transition
// tiles, and the two caches of rendered pictures (previews and title samples).
//
// Each preview render records into an encoder of its own and is submitted at
// once: the compositor writes its uniforms through the queue, so a recorded
// render must reach the queue before the same compositor records another.
#include <algorithm>
#include <cmath>
#include <utility>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser.hpp"
#include "zinvo/codec/container.hpp"

namespace zinvo {
namespace {

// Supplies the browser with small pictures, each drawn once and then found by its string key.
// preview_source picks a media frame, the project builders wrap it in one or two clips, and
// preview_tile renders the result into a texture registered with the UiRenderer under a new image
// id; title_tile does the same with pixels made on the CPU. A cache over its limit is emptied
// whole into a retired list instead of being destroyed. Those images stay registered until
// release_retired_tiles runs, so ids already handed out for drawing hold until then.
constexpr std::size_t kPreviewLimit = 140;
// Both limits are tested with > before an insert, so a cache can reach one more than its limit:
// 161 title samples or 141 previews. The next new key then retires them all.
constexpr std::size_t kTitleLimit = 160;
constexpr Rgb kTitleBackground = {0.055f, 0.055f, 0.063f};

// A non-negative pixel size from a float: truncated, NaN and negatives 0,
// capped at the largest 32-bit value.
std::uint32_t pixels_of(double v) {
  // Written as a negated test so that NaN, which fails every comparison, also ends here. The cap
  // comes before the cast because converting an out-of-range value is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// The height of a 240 px wide preview canvas for the project's aspect ratio:
// rounded, within 40..480.
std::uint32_t preview_canvas_height(const Settings& s) {
  // The width is taken as at least 1, so unset settings do not divide by zero. 1920 by 1080 gives
  // 135, and 1080 by 1920 gives 426.67, rounded to 427.
  const double h = std::round(static_cast<double>(s.height) * 240.0 /
                              static_cast<double>(std::max<std::uint32_t>(s.width, 1)));
  return static_cast<std::uint32_t>(std::clamp(h, 40.0, 480.0));
}

// Uses the editor's own settings, so previews share its aspect ratio and frame rate. The builders
// below put their clips on track 0, which the new project must have.
Project preview_project(const Editor& editor) {
  return Project::new_project("preview", editor.project.settings);
}

}  // namespace

Clip new_clip_from_source(const PreviewSource& source, std::int64_t start, std::int64_t len,
                          std::uint32_t id) {
  Clip c;  // a new clip's values: no effects, Dissolve of length 0, neutral animations
  c.id = id;
  c.start = start;
  c.len = len;
  if (source) {
    c.media = source->media;
    c.src_in = source->frame;
  } else {
    // With no media to show, a gradient gives effects and looks something visible to work on.
    c.gen = Generator{Gradient{{0.95f, 0.45f, 0.30f}, {0.25f, 0.40f, 0.95f}, 30.0f}};
  }
  return c;
}

namespace browser {

// Prefers the first selected clip whose media has an open container with video, then the first
// suitable media in the project. An empty result makes the builders use generated pictures.
PreviewSource preview_source(const Editor& editor) {
  const Project& project = editor.project;
  const double fps = timeline_fps(project.settings);
  const auto has_video = [&](std::uint32_t media) {
    const auto it = editor.media_map.find(media);
    return it != editor.media_map.end() && it->second && it->second->meta().video.has_value();
  };
  for (const std::uint32_t id : editor.selection) {
    const Clip* c = project.clip(id);
    if (!c || c->gen || !has_video(c->media)) continue;
    // The last frame of the clip, with a length below 1 counted as 1 so that the clamp range never
    // turns around. The playhead is held to the clip even when it stands elsewhere.
    const std::int64_t last = std::max(c->start, c->start + std::max<std::int64_t>(c->len, 1) - 1);
    const std::int64_t r = std::clamp(editor.playhead, c->start, last) - c->start;
    // With start 100, length 60, speed 2, src_in 10 and the playhead at 500, r is 59 and s is 128.
    const double s = static_cast<double>(r) * c->speed + c->src_in;
    // Snaps down to a multiple of the frame rate, so the frame changes only in steps of a second:
    // at 30 fps, 128 becomes 120.
    return PreviewFrame{c->media, std::floor(s / fps) * fps};
  }
  for (const Media& m : project.media) {
    if (!m.video || !editor.media_map.contains(m.id)) continue;
    // One fifth into the media, past a possible black opening: 10 seconds at 30 fps give frame 60.
    return PreviewFrame{m.id, std::floor(fps * m.duration * 0.2)};
  }
  return std::nullopt;
}

Project item_preview_project(const Editor& editor, const PreviewSource& source,
                             std::vector<Effect> effects) {
  Project p = preview_project(editor);
  Clip clip = new_clip_from_source(source, 0, 60, 1);
  clip.effects = std::move(effects);
  p.tracks.edit(0).clips.push_back(std::move(clip));
  return p;
}

std::pair<Project, std::size_t> transition_preview_project(const PreviewSource& a,
                                                           const PreviewSource& b,
                                                           TransitionKind kind,
                                                           const Editor& editor,
                                                           std::size_t frame) {
  Project p = preview_project(editor);
  Clip first = new_clip_from_source(a, 0, 30, 1);
  Clip second = new_clip_from_source(b, 30, 30, 2);
  // Without a first source both sides could be the same gradient and the transition would hardly
  // show, so the second turns into a plain dark colour.
  if (!a) second.gen = Generator{Rgb{0.12f, 0.12f, 0.14f}};
  second.trans = {kind};
  // As long as either clip; the second begins on frame 30, right where the first ends.
  second.dissolve = 30;
  auto& clips = p.tracks.edit(0).clips;
  clips.push_back(std::move(first));
  clips.push_back(std::move(second));
  return {std::move(p), frame};
}

}  // namespace browser

std::optional<std::uint32_t> Editor::preview_tile(
    const std::string& key, const std::function<std::pair<Project, std::int64_t>()>& build,
    const gpu::Device& device, const gpu::Queue& queue, UiRenderer& renderer) {
  // A hit returns before build runs, so callers can pass an expensive builder on every pass. The
  // key must cover all that changes the picture, since nothing else is compared.
  if (const auto it = browser.preview_tiles.find(key); it != browser.preview_tiles.end())
    return it->second.image;
  // Nothing is cached here, so the tile is tried again once a compositor exists.
  if (!compositor) return std::nullopt;
  auto [preview, frame] = build();
  if (browser.preview_tiles.size() > kPreviewLimit) {
    for (auto& [_, tile] : browser.preview_tiles)
      browser.retired_previews.push_back(std::move(tile));
    browser.preview_tiles.clear();
  }
  auto canvas = Canvas::create(device, 240, preview_canvas_height(preview.settings));
  if (!canvas) return std::nullopt;
  // The id is used up even if registering fails, so no two tiles share one.
  const std::uint32_t image = renderer.next_image_id++;
  if (!renderer.set_image(device, image, canvas->view)) return std::nullopt;
  gpu::CommandEncoder encoder = device.create_command_encoder("preview");
  (void)compositor->render(preview, media_map, frame, *canvas, encoder);
  (void)queue.submit(encoder.finish());
  // The canvas moves into the cache last, after the render has used it; the entry then keeps the
  // texture alive for as long as the image is listed.
  browser.preview_tiles.emplace(key, PreviewTile{image, std::move(*canvas)});
  return image;
}

std::optional<std::uint32_t> Editor::title_tile(const std::string& key, const Title& title, float t,
                                                float p, const gpu::Device& device,
                                                const gpu::Queue& queue, UiRenderer& renderer) {
  if (const auto it = browser.title_tiles.find(key); it != browser.title_tiles.end())
    return it->second.image;
  // The picture is twice t by twice p pixels. A side under half a unit truncates to 0, and no tile
  // is made.
  const std::uint32_t w = pixels_of(2.0 * t), h = pixels_of(2.0 * p);
  if (w == 0 || h == 0) return std::nullopt;
  const browser::TitleTileImage img = browser::render_text_tile(title, w, h, kTitleBackground);
  if (browser.title_tiles.size() > kTitleLimit) {
    for (auto& [_, tile] : browser.title_tiles) browser.retired_titles.push_back(std::move(tile));
    browser.title_tiles.clear();
  }
  gpu::TextureDescriptor desc;
  desc.label = "preview";
  desc.size = {w, h, 1};
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  auto texture = device.create_texture(desc);
  if (!texture) return std::nullopt;
  gpu::TextureDataLayout layout;
  // Four bytes per pixel without row padding, the layout in which render_text_tile fills its
  // buffer.
  layout.bytes_per_row = w * 4;
  layout.rows_per_image = h;
  if (!queue.write_texture({*texture, 0, {}}, std::as_bytes(std::span(img.pixels)), layout,
                           {w, h, 1})) {
    return std::nullopt;
  }
  auto view = texture->create_view();
  const std::uint32_t image = renderer.next_image_id++;
  if (!renderer.set_image(device, image, view)) return std::nullopt;
  browser.title_tiles.emplace(key, TitleTile{image, w, h, std::move(*texture), std::move(view)});
  return image;
}

void Editor::release_retired_tiles(UiRenderer& renderer) {
  // The ids are taken out of the renderer before the entries are cleared, because clearing
  // destroys the textures behind them.
  for (const PreviewTile& tile : browser.retired_previews) renderer.remove_image(tile.image);
  for (const TitleTile& tile : browser.retired_titles) renderer.remove_image(tile.image);
  browser.retired_previews.clear();
  browser.retired_titles.clear();
}

}  // namespace zinvo
