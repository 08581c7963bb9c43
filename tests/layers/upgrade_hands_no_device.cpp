// Must not build: a user of the upgrade layer does not see the device layer
// through it; it names the device layer itself when it needs it.
#include "device/devices_handler.h"

int probe();
