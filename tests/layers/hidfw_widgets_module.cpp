// Must not build: hidfw has no widgets.
#include <QtWidgets/QPushButton>

int probe();
