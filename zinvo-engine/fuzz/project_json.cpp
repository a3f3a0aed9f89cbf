// libFuzzer target for the project file reader: any input either fails with an
// error text or gives a project that writes back and reads again to an equal
// project and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zinvo/engine/project_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto project = zinvo::project_from_json(text);
  if (!project) {
    if (project.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  // The reader refuses invalid UTF-8 and non-finite floats, so whatever it
  // accepts can be written.
  auto written = zinvo::project_to_json(*project);
  if (!written) std::abort();
  auto again = zinvo::project_from_json(*written);
  if (!again || !(*again == *project)) std::abort();
  auto rewritten = zinvo::project_to_json(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
