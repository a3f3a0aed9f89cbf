// Captions as title clips: the title of one caption built from its words in
// a CaptionStyle, the words an existing caption is rebuilt from, and the
// length-keeping upper case used for both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zinvo/app/caption_style.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo {

// The title of one caption showing `words` (as recognised) in `style` on a
// `width` x `height` frame: upper-cased when the style says so, broken into
// at most three lines to fit 86% of the width (72% on a portrait frame), and
// with word `highlight` marked when the style is karaoke.
Title build_caption_title(const CaptionStyle& style, std::span<const std::string> words,
                          std::optional<std::size_t> highlight, std::uint32_t width,
                          std::uint32_t height);

// The text an existing caption is rebuilt from: its recognised words (`raw`)
// when the shown text differs from them only in case, spacing or line
// breaks, otherwise the shown (edited) text.
std::string_view restyle_source_text(const Title& title);

// The upper-cased copy of `text` with the same byte length: each character
// takes its one-character upper-case mapping when that encodes in as many
// bytes, otherwise it stays (so byte offsets hold for both texts).
std::string uppercase_keep_len(std::string_view text);

}  // namespace zinvo
