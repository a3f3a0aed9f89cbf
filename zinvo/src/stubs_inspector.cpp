// Stand-ins for operations the browser provides to the inspector. Each is one
// function so that it can be dropped on its own once the real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::add_effect(std::uint32_t, FxKind) {}

void Editor::apply_item_to_clip(const BrowserItem&, std::uint32_t) {}

void draw_title_anim_tile(Ui&, Rect, std::uint8_t, std::uint64_t, bool, double) {}

}  // namespace zinvo
