// Stand-in for an editor operation that the edit commands provide: adding a
// media entry.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::add_media_everywhere(const Media& media) { project.media.push_back(media); }

}  // namespace zinvo
