// Must not compile: the core does not link QtConcurrent.
#include <QtConcurrent/QtConcurrentRun>
