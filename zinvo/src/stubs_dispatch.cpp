// Stand-ins for commands that other parts of the editor provide. Each is one
// function so that it can be dropped on its own once the real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::open_auto_captions(double) {
  modal.kind = Modal::AutoCaptions{std::make_unique<AutoCaptionsState>()};
}

}  // namespace zinvo
