#include "upgrade/upgrade_check.h"

#include "device/record_texts.h"
#include "upgrade/upgrade_sequence.h"

namespace upgrade_check {

device_after judge(const device_list &list, const std::u16string &target_path, const upgrade_image &image,
                   const QString &ident_text, int32_t tag_matched)
{
    device_after after;
    const int count = record_texts::entryCount(list);
    auto found = [&](device_state state, int i) {
        after.state = state;
        after.index = i;
        after.id_text = QString::fromStdString(record_texts::idText(list.entries[i]));
        return after;
    };
    for (int i = 0; i < count; ++i) {
        const device_entry &e = list.entries[i];
        if (!target_path.empty() && !selection::inBootloader(e) && record_texts::pathText(e) == target_path)
            return found(device_state::Back, i);
    }
    for (int i = 0; i < count; ++i) {
        if (selection::inBootloader(list.entries[i]))
            return found(device_state::InBootloader, i);
    }
    const int named = selection::matchFile(list, image, ident_text, tag_matched);
    if (named >= 0)
        return found(device_state::Back, named);
    return after;
}

const char *stateName(device_state state)
{
    switch (state) {
    case device_state::Back:
        return "application";
    case device_state::InBootloader:
        return "bootloader";
    case device_state::Missing:
        break;
    }
    return "missing";
}

}  // namespace upgrade_check
