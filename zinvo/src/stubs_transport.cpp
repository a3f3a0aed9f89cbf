// Stand-ins for editor operations that the edit commands provide: moving the
// playhead, pausing the output, adding a media entry and going to markers.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::set_playhead(std::int64_t frame) {
  const std::int64_t target =
      std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(project.end_frame(), 0));
  if (target == playhead) return;
  playhead = target;
  if (playing()) player->seek(sample_of(target));
}

void Editor::pause_output() {
  if (player && player->shared) (void)player->stop();
  play_until.reset();
}

void Editor::add_media_everywhere(const Media& media) { project.media.push_back(media); }

void Editor::goto_marker(bool next) {
  const auto& markers = project.markers;
  if (next) {
    auto it = std::find_if(markers.begin(), markers.end(),
                           [&](const Marker& m) { return m.at > playhead; });
    if (it != markers.end()) set_playhead(it->at);
  } else {
    auto it = std::find_if(markers.rbegin(), markers.rend(),
                           [&](const Marker& m) { return m.at < playhead; });
    if (it != markers.rend()) set_playhead(it->at);
  }
}

}  // namespace zinvo
