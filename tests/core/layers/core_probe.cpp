// Compiles: what the core links, it sees.
#include "client/core/config.h"
#include <QtCore/QString>
