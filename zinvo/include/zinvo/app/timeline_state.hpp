// The timeline's state kept in the Editor between frames: the view's zoom,
// scroll and clip-area rectangle, the pointer drag in progress, the selected
// gap, the snap of this frame and the targets of the open menus. The panel's
// arithmetic and drawing steps are declared in timeline.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "zinvo/app/actions.hpp"
#include "zinvo/engine/project.hpp"
#include "zinvo/ui/draw.hpp"

namespace zinvo {

// The timeline's zoom, scroll and clip-area rectangle. The panel rewrites the
// rectangle every frame; the zoom commands read it between frames.
struct TimelineView {
  float left = 0;             // x of the clip area's left edge
  float top = 0;              // y of the clip area's top edge, below the ruler
  float width = 0;            // clip area less the 10 px scrollbar lane
  float height = 0;           // height of the clip area
  double px_per_frame = 4.0;  // zoom, within [0.02, 40]
  double first_frame = 0;     // first visible frame (may be fractional), never below 0
  float track_scroll = 0;     // vertical scroll of the track rows, px
};

// An empty stretch of one track: [start, end) on the track at index `track`.
struct TrackGap {
  std::size_t track = 0;
  std::int64_t start = 0, end = 0;

  friend bool operator==(const TrackGap&, const TrackGap&) = default;
};

// A pointer drag over the timeline. The editing drags (Move, Trim, Fade,
// Volume) own a copy of the project taken at the press and rebuild the live
// project from it every frame; their release records that copy as one undo
// step.
struct TimelineDrag {
  // The ruler was pressed away from a marker: the playhead follows the pointer.
  struct Scrub {};
  // A clip body was pressed: `ids` move with the pointer once it has left
  // the press by more than the drag threshold; a click moves nothing.
  struct Move {
    std::vector<std::uint32_t> ids;
    Project snapshot;
    std::size_t press_track = 0;  // track of the row under the press, 0 when none
    float press_x = 0;
    std::uint32_t grabbed = 0;  // the clip under the press
    float press_y = 0;
    bool moving = false;  // the pointer has passed the drag threshold
  };
  // A clip edge was pressed.
  struct Trim {
    Project snapshot;
    std::uint32_t clip = 0;
    float press_x = 0;
    bool left_edge = false;
  };
  // An empty lane was pressed; a click until the pointer leaves 4 px.
  struct Pending {
    bool on_track = false;
    std::size_t track = 0;
    Vec2 press;
    std::int64_t frame = 0;  // the rounded pointer frame, at least 0
  };
  // A rubber band from `press`; `base` stays selected.
  struct Marquee {
    std::vector<std::uint32_t> base;
    Vec2 press;
  };
  // A fade handle was pressed.
  struct Fade {
    Project snapshot;
    std::uint32_t clip = 0;
    bool fade_out = false;
  };
  // An audio clip's volume line was pressed.
  struct Volume {
    Project snapshot;
    std::uint32_t clip = 0;
    float press_y = 0, start_db = 0;
    float span = 0;  // pixels for the whole 72 dB range
  };
  // An editing drag that another edit finished before the release: the rest
  // of the gesture does nothing.
  struct Ended {};
  std::variant<Scrub, Move, Trim, Pending, Marquee, Fade, Volume, Ended> kind;

  // The copy an editing drag rebuilds from; null for the other kinds.
  Project* snapshot();
};

// Where the timeline's gap menu was opened.
struct GapMenuTarget {
  std::int64_t frame = 0;
  std::optional<std::size_t> track;  // the track of the row under the pointer
};

// The timeline's part of the Editor.
struct TimelineState {
  TimelineView view;
  std::optional<TrackGap> selected_gap;               // chosen by a click on an empty lane
  std::optional<TimelineDrag> drag;                   // the pointer drag in progress
  std::optional<std::int64_t> snap_indicator;         // frame a snap moved to, this frame
  std::optional<std::uint32_t> transition_menu_clip;  // clip whose transition popup is open
  GapMenuTarget gap_menu_target;                      // where the gap menu was opened
  std::optional<MenuCommand> pending_menu_item;  // the clip menu's choice, run after the panels
};

}  // namespace zinvo
