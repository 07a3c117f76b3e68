// Must not compile: the core does not link libssh.
#include <libssh/libssh.h>
