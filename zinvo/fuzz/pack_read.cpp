// libFuzzer target for the packed-project reader: an archive of arbitrary
// bytes either fails with an error text or gives a project, and whatever it
// unpacks stays inside its unpack folder as regular files named "{id}-...".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "zinvo/app/pack.hpp"
#include "zinvo/testing/fuzz_scratch.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zinvo::testing::FuzzScratch scratch("zinvo-fuzz-pack");
  static const fs::path root = scratch.dir();
  static const fs::path archive = root / "archive.zinvo";
  static const fs::path unpack = root / "unpacked";
  std::error_code ec;
  fs::remove_all(unpack, ec);
  fs::create_directories(root, ec);
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  auto result = zinvo::read_packed_project(archive, unpack);
  if (!result) {
    if (result.error().empty()) std::abort();
    return 0;
  }
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(unpack, ec)) {
    if (!e.is_regular_file() || e.is_symlink()) std::abort();
    ++files;
  }
  if (files < result->written) std::abort();
  for (const zinvo::Media& m : result->project.media) {
    // A rewritten path always names a file directly inside the unpack folder.
    if (m.source.parent_path() == unpack &&
        m.source.filename().string().find('-') == std::string::npos)
      std::abort();
  }
  return 0;
}
