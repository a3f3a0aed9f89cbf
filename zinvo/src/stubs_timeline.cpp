// Stand-ins for the browser's item operations that the timeline's drops
// call. Each is one function so that it can be dropped on its own once the
// real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::add_generated_clip(const BrowserItem&, std::int64_t, std::optional<std::size_t>,
                                double) {}

void Editor::apply_item_to_clip(const BrowserItem&, std::uint32_t) {}

void Editor::set_clip_transition(std::uint32_t, TransitionKind, double) {}

}  // namespace zinvo
