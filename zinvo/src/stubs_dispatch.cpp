// Stand-ins for commands that other parts of the editor provide. Each is one
// function so that it can be dropped on its own once the real one lands.
#include "zinvo/app/app.hpp"

namespace zinvo {

void Editor::open_settings_window(std::uint64_t page) {
  modal.kind = Modal::Settings{std::make_unique<SettingsState>(SettingsState{page, false})};
}

void Editor::open_command_palette(Ui&) { modal.kind = Modal::CommandPalette{}; }

void Editor::open_go_to_timecode(Ui&) { modal.kind = Modal::GoToTimecode{}; }

void Editor::open_auto_captions(double) {
  modal.kind = Modal::AutoCaptions{std::make_unique<AutoCaptionsState>()};
}

void Editor::export_still_frame(const gpu::Device&, const gpu::Queue&, double) {}

void Editor::freeze_frame(double) {}

void Editor::start_scene_detection(double) {}

}  // namespace zinvo
