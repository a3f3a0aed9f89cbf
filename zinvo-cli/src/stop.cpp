// A stopped command's failure and the stop-aware options of its outputs.
#include "stop.hpp"

namespace zinvo::cli {

std::unexpected<std::string> cancelled() { return std::unexpected(std::string("cancelled")); }

OutputOptions cli_output_options() {
  OutputOptions o;
  o.wait_for_reader = true;
  o.stop = stop_flag().get();
  return o;
}

}  // namespace zinvo::cli
