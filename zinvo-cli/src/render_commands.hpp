// The timeline commands' shared pieces: the project built from container
// files, and the frame-number rule of render-frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zinvo/engine/media_map.hpp"
#include "zinvo/engine/project.hpp"

namespace zinvo::cli {

struct FilesProject {
  Project project;
  MediaMap media;
};

// A project named "cli" whose format is the first file's video (sizes rounded
// down to even) and whose V1 and A1 tracks play the containers end to end from
// frame 0, each file one Media (source and cache both the path) with its clips;
// the map holds each file's opened reader. Fails with the open error's text, or
// "first file has no video". `paths` must not be empty.
std::expected<FilesProject, std::string> project_from_files(std::span<const std::string> paths);

// An optional sign and one or more decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parse_frame_number(std::string_view text);

}  // namespace zinvo::cli
