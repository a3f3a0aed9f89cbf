// The browser's two picture caches: compositor renders of preview projects
// for effect, look and transition tiles, and title preset samples rendered
// on the CPU. Each is emptied whole when an insertion finds it over its
// limit; the emptied entries are released a frame later, once the frame
// that drew them has been rendered.
#include <algorithm>
#include <cmath>
#include <string>

#include "zinvo/app/app.hpp"
#include "zinvo/app/browser_panel.hpp"

namespace zinvo {

namespace {

// A size in pixels from a float: truncated, NaN and negatives as 0,
// saturating.
std::uint32_t whole_pixels(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::uint32_t browser::preview_canvas_height(std::uint32_t w, std::uint32_t h) {
  const double exact = static_cast<double>(h) * 240.0 / std::max<double>(w, 1);
  return std::clamp<std::uint32_t>(whole_pixels(std::round(exact)), 40, 480);
}

void Editor::release_retired_previews(UiRenderer& renderer) {
  for (const PreviewTile& tile : retired_previews) renderer.remove_image(tile.image);
  for (const TitleTile& tile : retired_titles) renderer.remove_image(tile.image);
  retired_previews.clear();
  retired_titles.clear();
}

std::optional<std::uint32_t> Editor::browser_preview(
    const std::string& key, const std::function<std::pair<Project, std::int64_t>()>& build,
    const gpu::Device& device, UiRenderer& renderer) {
  if (auto hit = preview_tiles.find(key); hit != preview_tiles.end()) return hit->second.image;
  auto [preview, frame] = build();
  if (preview_tiles.size() > kPreviewTilesMax) {
    for (auto& [k, tile] : preview_tiles) retired_previews.push_back(std::move(tile));
    preview_tiles.clear();
  }
  auto canvas = Canvas::create(
      device, 240, browser::preview_canvas_height(preview.settings.width, preview.settings.height));
  if (!canvas) return std::nullopt;
  const std::uint32_t image = renderer.next_image_id++;
  if (!renderer.set_image(device, image, canvas->view)) return std::nullopt;
  // Rendered in an encoder of its own, submitted at once, so that the
  // compositor's uniforms of the next render do not overwrite these.
  if (compositor) {
    gpu::CommandEncoder encoder = device.create_command_encoder("preview");
    (void)compositor->render(preview, media_map, frame, *canvas, encoder);
    (void)compositor->queue().submit(encoder.finish());
  }
  preview_tiles.emplace(key, PreviewTile{image, std::move(*canvas)});
  return image;
}

std::optional<std::uint32_t> Editor::browser_title_sample(std::size_t preset, float t, float p,
                                                          const gpu::Device& device,
                                                          const gpu::Queue& queue,
                                                          UiRenderer& renderer) {
  const std::uint32_t w = whole_pixels(2.0 * t), h = whole_pixels(2.0 * p);
  const std::string key = "title-" + std::to_string(preset) + "-" + std::to_string(w);
  if (auto hit = title_tiles.find(key); hit != title_tiles.end()) return hit->second.image;
  const auto presets = title_presets();
  if (preset >= presets.size() || w == 0 || h == 0) return std::nullopt;
  const browser::TitleTileImage picture =
      browser::render_text_tile(presets[preset].title, w, h, Rgb{0.055f, 0.055f, 0.063f});
  if (title_tiles.size() > kTitleTilesMax) {
    for (auto& [k, tile] : title_tiles) retired_titles.push_back(std::move(tile));
    title_tiles.clear();
  }
  gpu::TextureDescriptor desc;
  desc.label = "preview";
  desc.size = {picture.width, picture.height, 1};
  desc.format = gpu::TextureFormat::Rgba8Unorm;
  desc.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  auto texture = device.create_texture(desc);
  if (!texture) return std::nullopt;
  gpu::TextureDataLayout layout;
  layout.bytes_per_row = picture.width * 4;
  layout.rows_per_image = picture.height;
  if (!queue.write_texture({*texture, 0, {}}, std::as_bytes(std::span(picture.pixels)), layout,
                           {picture.width, picture.height, 1})) {
    return std::nullopt;
  }
  auto view = texture->create_view();
  const std::uint32_t image = renderer.next_image_id++;
  if (!renderer.set_image(device, image, view)) return std::nullopt;
  title_tiles.emplace(
      key, TitleTile{image, picture.width, picture.height, std::move(*texture), std::move(view)});
  return image;
}

}  // namespace zinvo
