// Builds: the window's layer sees the widgets and every layer below it.
#include <QtWidgets/QWidget>

#include "ui/tools.h"
#include "upgrade/upgrade_sequence.h"

int probe();
