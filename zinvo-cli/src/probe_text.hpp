// The printed form of the media probe records, one line each, and the
// duration notation it uses.
#pragma once

#include <string>

#include "zinvo/media/source.hpp"

namespace zinvo::cli {

// The shortest decimal text that reads back as `v`, with at least one digit
// after the point (12.0, 0.04); exponent form (1e16, 2.5e-5) when |v| is at
// least 1e16 or below 1e-4 and not zero. "inf", "-inf", "NaN".
std::string duration_text(double v);

// Probe { video: Some(VideoProbe { ... }), audio: None, duration: 12.5, backend: "ffmpeg" }
std::string probe_text(const Probe& p);

}  // namespace zinvo::cli
