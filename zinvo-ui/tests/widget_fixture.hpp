// Scripted frames for the widget tests: a Ui on an 800 × 600 screen at scale
// 1, input written through the input contract, and small readers of what a
// frame drew.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "zinvo/ui/lib.hpp"

namespace zinvo::testing {

class WidgetFrames : public ::testing::Test {
 protected:
  void frame(const std::function<void()>& widgets, float w = 800, float h = 600) {
    ui.time += 0.016;
    ui.begin_frame(w, h, 1);
    widgets();
    ui.end_frame();
    input::end_of_frame(ui);
  }
  void move(Vec2 p) { input::pointer_moved(ui, p.x, p.y); }
  // Far apart from the previous press unless `soon` (then a double click).
  void press(int button = kPrimary, bool soon = false) {
    ms += soon ? 100 : 1000;
    input::button_down(ui, button, ms);
  }
  void release(int button = kPrimary) { input::button_up(ui, button); }
  void type(std::string_view text) { input::text_typed(ui, text); }
  void key(KeyKind kind, std::uint32_t code = 0, bool ctrl = false, bool shift = false) {
    input::modifiers(ui, ctrl, shift, false);
    input::key_down(ui, kind, code, 0, false);
    input::modifiers(ui, false, false, false);
  }
  // A primary click at p: the press in one frame, the release in the next.
  void click(Vec2 p, const std::function<void()>& widgets) {
    move(p);
    press();
    frame(widgets);
    release();
    frame(widgets);
  }

  // The colour of the first quad (top-left vertex) whose rect starts at r's
  // corner, or 0 when none does.
  static Color quad_color_at(const DrawList& dl, Rect r) {
    for (std::size_t i = 0; i + 3 < dl.vertices.size(); i += 4) {
      const UiVertex& v = dl.vertices[i];
      const float cx = v.pos.x - v.local.x - v.half.x, cy = v.pos.y - v.local.y - v.half.y;
      if (std::abs(cx - r.x) < 0.01f && std::abs(cy - r.y) < 0.01f &&
          std::abs(v.half.x * 2 - r.w) < 0.01f && std::abs(v.half.y * 2 - r.h) < 0.01f) {
        return v.color;
      }
    }
    return 0;
  }
  // Whether some vertex of the list lies inside r.
  static bool drew_in(const DrawList& dl, Rect r) {
    for (const UiVertex& v : dl.vertices) {
      if (r.contains(v.pos)) return true;
    }
    return false;
  }

  Ui ui;
  std::uint64_t ms = 0;
};

}  // namespace zinvo::testing
