// Must not build: hidfw cannot see the window.
#include "ui/style.h"

int probe();
