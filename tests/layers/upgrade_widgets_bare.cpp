// Must not build: the upgrade layer has no widgets.
#include <QWidget>

int probe();
