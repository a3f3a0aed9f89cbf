// Operations the tick and the window call that other parts of the editor
// provide; each does nothing until its own code replaces it.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::browser_panel(Ui&, Rect, const gpu::Device&, const gpu::Queue&, UiRenderer&) {}

void Editor::viewer_panel(Ui&, Rect, const gpu::Device&, UiRenderer&, gpu::CommandEncoder&) {}

float Editor::inspector_panel(Ui&, float, float, float y, Clip, TrackKind) { return y; }

void Editor::timeline_panel(Ui&, Rect) {}

std::optional<Rect> Editor::render_preview(const gpu::Device&, UiRenderer&, gpu::CommandEncoder&,
                                           Rect, float) {
  return std::nullopt;
}

void Editor::draw_guides(Ui&, Rect) {}

void Editor::scrub_bar(Ui&, std::uint64_t, float, float, float) {}

}  // namespace zinvo
