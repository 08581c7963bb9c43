// Builds: the upgrade layer sees the device layer, the text tables and the
// device ABI below it (the control for the probes that must not build).
#include <QString>

#include "dc_records.h"
#include "device/devices_handler.h"
#include "i18n/lng.h"
#include "upgrade/upgrade_sequence.h"

int probe();
