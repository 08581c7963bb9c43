#pragma once
// The upgrade run behind the upgrade button: pick the target, switch it into
// its bootloader, find the bootloader device, erase, write, check, finish.
// Each stage shows a step text and a milestone percentage; the first failing
// stage shows its own text and the failure presentation.

#include <QString>

#include "dc_protocol.h"
#include "dc_records.h"
#include "upgrade/upgrade_ports.h"

struct upgrade_image;

// The bootloader device appears under one of these HID instance ids.
using dc::kBootloaderIds;

enum class upgrade_outcome {
    Success,
    FileUnusable,        // 10014
    NoTarget,            // 10010
    BootloaderNotFound,  // 10018
    EraseFailed,         // 10020
    WriteFailed,         // 10022
    CheckFailed,         // 10024
};

// What the run reads of the upgrade file and where it keeps the bootloader id;
// all of it belongs to the caller (the window keeps these as members).
struct upgrade_state
{
    const upgrade_image &image;
    const QString &ident_text;
    const int32_t &tag_matched;
    const char16_t *const *boot_ids;  // the two instance ids of the bootloader
    const char16_t *&boot_id;
};

// A device text copied out of a list entry: at most 255 UTF-16 units, always
// terminated, whatever the field held.
struct device_text
{
    char16_t units[256];
    static device_text fromField(const unsigned char (&field)[510]);
    QString toString() const { return QString::fromUtf16(units); }
};

namespace selection {

// True when the entry's path shows a device in its bootloader (ff12 or ff13).
bool inBootloader(const device_entry &e);
// Index of the first entry that the file names (by tag, or by the first 14
// units of its identification string), or -1.
int matchFile(const device_list &list, const upgrade_image &image, const QString &ident_text,
              int32_t tag_matched);
// Index of the target entry, or -1: a device in its bootloader first, else
// the first one the file names.
int selectTarget(const device_list &list, const upgrade_image &image, const QString &ident_text,
                 int32_t tag_matched);

}  // namespace selection

class upgrade_sequence
{
public:
    upgrade_sequence(upgrade_host &host, upgrade_device &device, upgrade_state state);
    upgrade_outcome run();

    // Step waits and presence tests, for those who report on them.
    static constexpr int kSwitchWaits[] = {1000, 1000, 1000, 1000, 6000};

private:
    upgrade_outcome fail(text_key key, upgrade_outcome outcome);
    bool findBootloader();

    upgrade_host &host;
    upgrade_device &device;
    upgrade_state st;
};
