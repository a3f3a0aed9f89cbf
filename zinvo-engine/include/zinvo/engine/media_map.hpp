// MediaMap: the opened cache containers of a project, by media id. The editor
// holds the master map; jobs, the compositor and every audio mix snapshot get
// copies. Copying the map copies the table and adds one reference to every
// reader; the readers themselves are immutable and read from many threads.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace zinvo {

class ContainerReader;  // zinvo/codec/container.hpp

// Shared, read-only handle to an opened container; the file is unmapped when
// the last handle goes.
using SharedReader = std::shared_ptr<const ContainerReader>;

// Media id (Media::id) to the reader of that media item's cache container.
using MediaMap = std::unordered_map<std::uint32_t, SharedReader>;

}  // namespace zinvo
