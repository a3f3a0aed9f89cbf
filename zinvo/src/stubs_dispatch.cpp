// Stand-ins for commands that other parts of the editor provide. Each is one
// function so that it can be dropped on its own once the real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::open_settings_window(std::uint64_t page) {
  modal.kind = Modal::Settings{std::make_unique<SettingsState>(SettingsState{page, false})};
}

}  // namespace zinvo
