#pragma once
// After a run: did the device come back from its bootloader? A run that the
// window calls a success has only heard the device accept the image; the
// device may still hang in its bootloader, which the next run recovers.

#include <QString>
#include <string>

#include "dc_records.h"

struct upgrade_image;

namespace upgrade_check {

enum class device_state {
    Back,          // in application mode again
    InBootloader,  // still listed under its bootloader path: not recovered
    Missing,       // neither: not attached (yet)
    Unknown,       // no device can be tied to the run: cannot tell
};

struct device_after
{
    device_state state = device_state::Missing;
    int index = -1;   // its entry in the list, -1 when missing
    QString id_text;  // what it identifies as now
};

// The state's name in logs and JSON.
const char *stateName(device_state state);

// Judges the device list taken after a run (`list`) against the one the run
// started from (`before`). A device is named only when it can be tied to
// this run: the target is back when an entry in application mode has the
// path it had before the switch; else a device still in its bootloader means
// it did not recover; else an entry that carries the identification the file
// names and was not listed before the run is taken for it. Anything else is
// Missing for a target that was in application mode, and Unknown for one
// that started in its bootloader: the devices listed then may be other
// products, and one of them coming back says nothing about the target.
device_after judge(const device_list &before, const device_list &list, const std::u16string &target_path,
                   const upgrade_image &image, const QString &ident_text, int32_t tag_matched);

}  // namespace upgrade_check
