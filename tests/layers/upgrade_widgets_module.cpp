// Must not build: the upgrade layer has no widgets, by the module path either.
#include <QtWidgets/QWidget>

int probe();
