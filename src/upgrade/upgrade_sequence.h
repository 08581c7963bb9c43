#pragma once
// The upgrade run behind the upgrade button: pick the target, switch it into
// its bootloader, find the bootloader device, erase, write, check, finish.
// Each stage shows a step text and a milestone percentage; the first failing
// stage shows its own text and the failure presentation.

#include <QString>

#include <optional>
#include <string>

#include "dc_protocol.h"
#include "dc_records.h"
#include "host/run_guard.h"
#include "upgrade/upgrade_plan.h"
#include "upgrade/upgrade_ports.h"

#include "upgrade/upgrade_file.h"

// The bootloader device appears under one of these HID instance ids.
using dc::kBootloaderIds;

// How a run ended.
struct run_result
{
    upgrade_outcome outcome = upgrade_outcome::Success;
    // The instance id the bootloader was addressed under (null before that).
    const char16_t *boot_id = nullptr;
    // The target's entry in the device list, -1 when none was chosen.
    int target = -1;
    // What the library answered to the call that failed the run; empty when
    // the run did not fail at a device call, or no call was made.
    std::optional<int32_t> library_result;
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
// True when the file names the entry: by its tag, or by the first 14 units
// of its identification string.
bool matchesFile(const device_entry &e, const upgrade_image &image, const QString &ident_text,
                 int32_t tag_matched);
// The part of the entry's identification text that matchesFile looks at:
// the whole text against a tag, else its first 14 bytes as they are (a
// shorter text's zero and what follows it included), trailing zeros left off.
std::string matchedIdText(const device_entry &e, int32_t tag_matched);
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
    // `guard`: the run lock and the host held for the run (none when null).
    // `boot_ids`: the two instance ids the bootloader answers to.
    upgrade_sequence(upgrade_host &host, upgrade_device &device, run_guard *guard = nullptr,
                     const char16_t *const *boot_ids = kBootloaderIds);
    run_result run();
    // The upgrade file as the run read it (empty before, or when it was refused).
    const upgrade_file::run_file &file() const { return run_file; }

private:
    run_result fail(run_result result, upgrade_outcome outcome, bool device_call = true);
    bool findBootloader(run_result &result);
    run_result runHeld();
    void show(text_key key);

    upgrade_host &host;
    upgrade_device &device;
    const char16_t *const *boot_ids;
    upgrade_file::run_file run_file;
    run_guard *guard;
};
