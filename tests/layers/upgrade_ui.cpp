// Must not build: the upgrade layer cannot see the window.
#include "ui/tools.h"

int probe();
