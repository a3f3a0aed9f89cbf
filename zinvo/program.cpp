// zinvo: the video editor.
#include <string>
#include <vector>

#include "zinvo/app/main.hpp"

// Copies the arguments after the program name into strings and moves them into run_program.
int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  zinvo::run_program(std::move(words));
}
