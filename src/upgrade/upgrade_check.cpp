/*
 * Ties the device list taken after a run to the run's target. Paths are compared first, then
 * bootloader mode, then the file's identification, and the first rule that fits decides both state
 * and index.
 */
#include "upgrade/upgrade_check.h"

#include "device/record_texts.h"
#include "upgrade/upgrade_sequence.h"

namespace upgrade_check {

device_after judge(const device_list &before, const device_list &list, const std::u16string &target_path,
                   const upgrade_image &image, const QString &ident_text, int32_t tag_matched)
{
    device_after after;
    const int count = record_texts::entryCount(list);
    auto found = [&](device_state state, int i) {
        after.state = state;
        after.index = i;
        after.id_text = QString::fromStdString(record_texts::idText(list.entries[i]));
        return after;
    };
    // Compares by path alone, so a device that moved to another path counts as new.
    auto listedBefore = [&](const device_entry &e) {
        const std::u16string path = record_texts::pathText(e);
        const int n = record_texts::entryCount(before);
        for (int i = 0; i < n; ++i) {
            if (record_texts::pathText(before.entries[i]) == path)
                return true;
        }
        return false;
    };
    // An empty target path counts as a start in the bootloader; otherwise the old list must show
    // that path in bootloader mode.
    bool fromBootloader = target_path.empty();
    for (int i = 0; i < record_texts::entryCount(before); ++i) {
        if (record_texts::pathText(before.entries[i]) == target_path
            && selection::inBootloader(before.entries[i]))
            fromBootloader = true;
    }
    // Each rule has its own pass over the list, so that rank beats position: a target back at
    // index 3 wins over a bootloader entry at index 0.
    for (int i = 0; i < count; ++i) {
        const device_entry &e = list.entries[i];
        if (!target_path.empty() && !selection::inBootloader(e) && record_texts::pathText(e) == target_path)
            return found(device_state::Back, i);
    }
    for (int i = 0; i < count; ++i) {
        if (selection::inBootloader(list.entries[i]))
            return found(device_state::InBootloader, i);
    }
    for (int i = 0; i < count; ++i) {
        const device_entry &e = list.entries[i];
        // A matching device that was already attached proves nothing about this run.
        if (listedBefore(e))
            continue;
        if (selection::matchesFile(e, image, ident_text, tag_matched))
            return found(device_state::Back, i);
    }
    // The index stays -1 here, so callers must test it before using it on the list.
    after.state = fromBootloader ? device_state::Unknown : device_state::Missing;
    return after;
}

const char *stateName(device_state state)
{
    switch (state) {
    case device_state::Back:
        return "application";
    case device_state::InBootloader:
        return "bootloader";
    case device_state::Unknown:
        return "unknown";
    case device_state::Missing:
        break;
    }
    return "missing";
}

}  // namespace upgrade_check
