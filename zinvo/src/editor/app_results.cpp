// Results of background work, applied only by the tick: job messages
// (imports, export, captions), the grouping of recognised words into
// captions, and the end of a packed save.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>

#include "zinvo/app/app.hpp"
#include "zinvo/app/dialog.hpp"
#include "zinvo/engine/compositor.hpp"

namespace zinvo {

namespace {

// Looks at the last byte only, so a space or quote after the full stop hides it, and the
// single-character ellipsis does not count.
bool ends_sentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

std::string trim_space(std::string_view text) {
  // ASCII spaces are compared directly, which leaves the bytes of UTF-8 characters alone and does
  // not depend on the locale.
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The timeline frame of a time in the captioned range.
std::int64_t range_frame(const Project& project, std::int64_t range_start, double seconds) {
  const double fps = timeline_fps(project.settings);
  // The small addition makes up for rounding: a time a hair under 0.1 s at 30 fps gives
  // 2.999999997, which would otherwise floor to frame 2 and not 3.
  const double f = std::floor(seconds * fps + 1e-6);
  // Caught first, because NaN fails both range tests below and can't be cast to an integer.
  if (std::isnan(f)) return range_start;
  // Just under 2^63, beyond which the cast would be undefined; such times take the extreme frame
  // instead.
  if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return range_start + static_cast<std::int64_t>(f);
}

}  // namespace

// True as soon as one letter or digit is found, so "it's" and "5" are words while "..." is not.
bool is_caption_word(std::string_view text) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, n, c);
    // Malformed bytes are passed over; U8_NEXT has already moved i, so the loop still advances.
    if (c < 0) continue;
    if (c < 0x80) {
      // ASCII is settled by comparison, without asking ICU for properties.
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    } else if (c > 0xA9 && (u_isUAlphabetic(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                            u_charType(c) == U_DECIMAL_DIGIT_NUMBER ||
                            u_charType(c) == U_LETTER_NUMBER || u_charType(c) == U_OTHER_NUMBER)) {
      return true;
    }
  }
  return false;
}

std::string caption_count_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " caption" : " captions");
}

// Empties the queue without waiting, so one call may apply several events in the order they came.
void Editor::drain_jobs(double now) {
  while (auto event = jobs.rx.try_recv()) {
    // Must come before the next line, which moves the event away.
    jobs.note(*event);
    apply_job_event(std::move(*event), now);
  }
}

// The first three alternatives are told apart by position, so the order of the types in JobEvent
// matters. For those a hook, when set, replaces the normal handling completely. The other events
// match at most one branch.
void Editor::apply_job_event(JobEvent event, double now) {
  if (event.index() <= 2) {  // imports belong to the media code
    if (hooks.ingest_event) {
      hooks.ingest_event(*this, event);
    } else {
      apply_ingest_event(std::move(event), now);
    }
    return;
  }
  if (auto* p = event.get<JobEvent::ExportProgress>()) {
    export_window.job.state = ExportState::Running{p->done, p->total, p->fps};
  } else if (auto* d = event.get<JobEvent::ExportDone>()) {
    if (prefs.reveal_export) dialog::reveal_in_explorer(d->path);
    export_window.job.state = ExportState::Done{d->path, d->description, d->seconds, d->frames};
  } else if (auto* f = event.get<JobEvent::ExportFailed>()) {
    export_window.job.state = ExportState::Failed{f->error};
  } else if (auto* c = event.get<JobEvent::CaptionProgress>()) {
    captions.stage = c->stage;
    captions.fraction = c->fraction;
  } else if (auto* s = event.get<JobEvent::CaptionSegment>()) {
    caption_segment(*s);
  } else if (event.get<JobEvent::CaptionDone>() != nullptr) {
    captions.stage = 255;
    captions.fraction = 0;
    // Called before the message is chosen, as it returns the number of captions to report.
    const std::uint64_t n = finish_caption_job();
    // Tested before the zero count, so a job stopped early says it kept 0 captions and does not
    // claim that no speech was found.
    if (jobs.caption_cancel && jobs.caption_cancel->load()) {
      set_status("Stopped — kept " + caption_count_text(n), false, now);
    } else if (n == 0) {
      set_status("No speech detected", true, now);
    } else {
      set_status("Added " + caption_count_text(n), false, now);
    }
  } else if (auto* cf = event.get<JobEvent::CaptionFailed>()) {
    captions.stage = 255;
    captions.fraction = 0;
    const std::uint64_t n = finish_caption_job();
    // Captions placed before the failure are mentioned, so the user knows that the timeline has
    // changed.
    std::string suffix = n > 0 ? " (" + caption_count_text(n) + " added before the error)" : "";
    set_status("Auto captions failed: " + cf->error + suffix, true, now);
  }
}

// Gathers words in pending until a group is complete: by the end of a sentence, a pause before the
// next word, or the style's word count. place_caption_segments() then handles the group.
void Editor::caption_segment(const JobEvent::CaptionSegment& segment) {
  auto active = [this] { return captions.run && captions.run->state != CaptionRun::State::None; };
  if (!active()) return;
  if (!is_caption_word(segment.text)) {
    // Punctuation joins the last pending word.
    if (captions.run->pending.empty()) return;
    PendingWord& last = captions.run->pending.back();
    // Trimmed so that "hello" and " ." become "hello.", with no gap.
    last.text += trim_space(segment.text);
    // The end never moves back, even if the punctuation carries an earlier time.
    last.end = std::max(last.end, segment.end);
    // The mark just added may be the one that ends the sentence.
    if (ends_sentence(last.text)) place_caption_segments();
    return;
  }
  // A pause closes the group before this word.
  if (!captions.run->pending.empty() &&
      segment.start - captions.run->pending.back().end >= kCaptionPause) {
    place_caption_segments();
    // Placing a group can end the run, so it is checked again before the reference below is taken.
    if (!active()) return;
  }
  // A short pause after the last caption: it lasts until this word, but
  // never into the next clip of its track.
  CaptionRun& run = *captions.run;
  if (run.pending.empty() && run.has_last && segment.start - run.last_end < kCaptionPause) {
    std::int64_t target = range_frame(project, run.range_start, segment.start);
    // Looked up by id each time; if the clip is no longer found, nothing is lengthened.
    if (auto where = project.locate(run.last_clip)) {
      const Track& track = project.tracks[where->first];
      if (where->second + 1 < track.clips.size()) {
        target = std::min(target, track.clips[where->second + 1].start);
      }
      const std::int64_t start = track.clips[where->second].start;
      // Keeps the length above zero. A caption at 100 with the next word at 130 and the next clip
      // at 120 gets length 20.
      if (start < target) {
        finish_timeline_drag();  // the longer caption lands on the drag's result
        project.tracks.edit(where->first).clips.edit(where->second).len = target - start;
      }
    }
  }
  // Added after the pause checks, which compare this word with what came before it.
  run.pending.push_back({segment.text, segment.start, segment.end});
  // A word count of 0 acts as 1, so each word becomes its own group.
  if (run.pending.size() >= std::max<std::uint64_t>(run.style.words, 1) ||
      ends_sentence(segment.text)) {
    place_caption_segments();
  }
}

// Polls the packed save and returns at once while it is still running; the end is handled exactly
// once.
void Editor::drain_pack_save(double now) {
  if (!pack_save) return;
  const PackOutcome outcome = poll_pack_save(*pack_save);
  if (outcome.state == PackOutcome::State::Running) return;
  // Taken out and cleared first, so the editor no longer holds a save in progress when the result
  // is applied.
  PackSave done = std::move(*pack_save);
  pack_save.reset();
  if (outcome.state == PackOutcome::State::Done) {
    // Marks the snapshot that was packed and not the current project, so edits made during packing
    // still count as unsaved.
    mark_saved(done.path, done.snapshot);
    set_status(pack_saved_status(done.total_bytes), false, now);
  } else {
    // The saved state is left as it was, so the project keeps its unsaved changes.
    set_status(pack_failed_status(outcome.error), true, now);
  }
}

}  // namespace zinvo
