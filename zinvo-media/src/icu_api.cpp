// Loading ICU's common library at its first use.
#include "icu_api.hpp"

namespace zinvo::icu {

std::expected<void, std::string> load() {
  // A function-local static: initialised once, by the first caller, while
  // any others wait.
  static const std::expected<void, std::string> outcome =
      dl::load(kCommonLibrary, ZINVO_DL_FILL(ZINVO_ICU_FUNCTIONS));
  return outcome;
}

}  // namespace zinvo::icu
