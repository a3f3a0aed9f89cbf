// Editor operations the dialogs call that are filled in elsewhere; stubs
// until then.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::set_playhead(std::int64_t frame) {
  playhead = std::clamp<std::int64_t>(frame, 0, std::max<std::int64_t>(project.end_frame(), 0));
}

}  // namespace zinvo
