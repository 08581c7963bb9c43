// Must not build: the device layer has no GUI.
#include <QtGui/QImage>

int probe();
