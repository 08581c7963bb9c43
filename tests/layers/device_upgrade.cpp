// Must not build: the device layer cannot see the upgrade above it.
#include "upgrade/upgrade_sequence.h"

int probe();
