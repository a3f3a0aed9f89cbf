// Operations the tick and the window call that other parts of the editor
// provide; each does nothing until its own code replaces it.
#include "zinvo/app/app.hpp"

namespace zinvo {


}  // namespace zinvo
