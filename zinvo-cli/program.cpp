// zinvo_cli: the console tool for the codec and the media pipeline.
#include "zinvo/cli/main.hpp"

int main(int argc, char** argv) { return zinvo::cli::run_cli(argc, argv); }
