// Must not compile: the core sees no widgets.
#include <QtWidgets/QWidget>
