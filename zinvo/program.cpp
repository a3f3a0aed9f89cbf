// zinvo: the video editor.
#include <cstdio>

int main() {
  std::puts("zinvo: a desktop video editor (the editor window is not built yet).");
  return 0;
}
