// Operations the timeline panel calls that other parts of the editor fill in.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::zoom_timeline(double factor) {
  auto& v = timeline_view;
  double a = (static_cast<double>(playhead) - v.first_frame) * v.px_per_frame;
  if (!(a >= 0 && a <= v.width)) a = v.width / 2.0;
  timeline::zoom_at(v, factor, a);
}
void Editor::zoom_to_fit() { timeline::zoom_to_fit(timeline_view, project.end_frame()); }
void Editor::split_at_playhead() {}
void Editor::delete_selection(bool) {}
void Editor::undo() {}
void Editor::redo() {}
void Editor::open_auto_captions(double) {}
void Editor::seek_to(std::int64_t frame) { playhead = std::max<std::int64_t>(frame, 0); }
void Editor::set_playhead(std::int64_t frame) {
  playhead = std::clamp<std::int64_t>(frame, 0, project.end_frame());
}

}  // namespace zinvo
