// Must not compile: the core does not link pybind11.
#include <pybind11/embed.h>
