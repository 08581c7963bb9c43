// Must not build: the text tables sit below every layer.
#include "device/devices_handler.h"

int probe();
