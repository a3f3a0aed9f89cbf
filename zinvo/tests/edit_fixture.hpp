// A windowless editor for the edit-command tests: a 30 fps project, a player
// without an output stream on a clock the test moves, and clip builders.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zinvo/app/app.hpp"

namespace zinvo::test {

// Editor with the project "Test" (1920 × 1080 at 30/1, tracks V1 V2 A1 A2),
// saved, and a stream-less player whose clock stands still until `advance`.
struct EditFixture {
  std::shared_ptr<Instant> clock = std::make_shared<Instant>();
  Editor e;

  EditFixture() {
    e.project = Project::new_project("Test", Settings{1920, 1080, 30, 1});
    e.saved = e.project;
    auto c = clock;
    e.player = std::make_unique<Player>(std::make_shared<PlayerShared>([c] { return *c; }));
  }

  void advance(double seconds) {
    *clock += std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(seconds));
  }

  // Places a media clip of `media` (0: a colour clip) and returns its id.
  std::uint32_t clip(std::size_t track, std::int64_t start, std::int64_t len,
                     std::uint32_t media = 1) {
    Clip c;
    c.media = media;
    c.start = start;
    c.len = len;
    if (media == 0) c.gen = Generator{Rgb{1, 0, 0}};
    return e.project.place_clip(track, c);
  }

  // Links two clips to each other.
  void link(std::uint32_t a, std::uint32_t b) {
    e.project.clip_mut(a)->link = b;
    e.project.clip_mut(b)->link = a;
  }

  // Makes the current project the clean starting point of a test.
  void settle() {
    e.saved = e.project;
    e.history = History{};
  }

  const Clip* find(std::uint32_t id) const { return e.project.clip(id); }

  // Starts playback on the wall clock at the playhead.
  void play() { e.player->play(e.sample_of(e.playhead)); }

  std::optional<std::string> message() const {
    return e.status ? std::optional<std::string>(e.status->text) : std::nullopt;
  }
};

}  // namespace zinvo::test
