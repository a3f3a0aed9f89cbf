// Operations the timeline panel calls that other parts of the editor fill in.
#include <algorithm>

#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::open_auto_captions(double) {}
void Editor::seek_to(std::int64_t frame) { playhead = std::max<std::int64_t>(frame, 0); }

}  // namespace zinvo
