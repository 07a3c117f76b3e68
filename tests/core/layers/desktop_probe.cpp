// Must not compile: the core sees no header of a higher layer.
#include "client/desktop/constants.h"
