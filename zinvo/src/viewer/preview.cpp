// The viewer's picture: one canvas at the picture's pixel size (never more
// than the project frame), shown through one UI image id, composited only
// when the playhead, the edit count or the canvas size changed.
//
// The compositor writes its uniforms through the queue when it records, so a
// recorded render must be submitted before the same compositor records
// another (a later preview in the same frame, such as the captions dialog's,
// would otherwise overwrite this one's layers). The preview therefore records
// into an encoder of its own and submits it at once; the UI pass, submitted
// later on the same queue, samples the finished canvas.
#include <chrono>

#include "zinvo/app/app.hpp"
#include "zinvo/app/viewer.hpp"

namespace zinvo {

std::optional<Rect> Editor::render_preview(const gpu::Device& device, UiRenderer& renderer,
                                           gpu::CommandEncoder& /*frame_encoder*/, Rect fit_box,
                                           float k) {
  // 1-3. Fit, pixel size and canvas size.
  const auto fit = viewer::fit_preview(project.settings, fit_box, k);
  if (!fit) return std::nullopt;
  // 4. A canvas of that size, shown under the same image id. A size the device
  // refuses gives no picture this frame and keeps the old canvas and key.
  if (!viewer.canvas || viewer.canvas->width != fit->canvas_w ||
      viewer.canvas->height != fit->canvas_h) {
    auto canvas = Canvas::create(device, fit->canvas_w, fit->canvas_h);
    if (!canvas) return std::nullopt;
    if (!viewer.image) viewer.image = renderer.next_image_id++;
    (void)renderer.set_image(device, *viewer.image, canvas->view);
    viewer.canvas = std::move(*canvas);
    viewer.key.reset();
  }
  // 5. Render only when the key changed.
  const PreviewKey key{playhead, edit_counter, viewer.canvas->width, viewer.canvas->height};
  if (viewer.key != key && (hooks.compose_preview || compositor)) {
    // 6. Render into an encoder of its own, submitted at once.
    gpu::CommandEncoder encoder = device.create_command_encoder("preview");
    const auto started = std::chrono::steady_clock::now();
    const RenderStats stats =
        hooks.compose_preview
            ? hooks.compose_preview(*this, playhead, *viewer.canvas, encoder)
            : compositor->render(project, media_map, playhead, *viewer.canvas, encoder);
    composite_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (compositor) (void)compositor->queue().submit(encoder.finish());
    if (stats.decoded != 0) decode_ms = stats.decode_ms / static_cast<double>(stats.decoded);
    decode_level = stats.level;
    viewer.last_render_stats = stats;
    if (compositor) cached_frames = compositor->frame_cache().size();
    viewer.key = key;
  }
  // 7. The picture snapped to whole device pixels.
  return fit->picture;
}

}  // namespace zinvo
