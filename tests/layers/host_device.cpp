// Must not build: the machine's layer cannot see the device layer above it.
#include "device/devices_handler.h"

int probe();
