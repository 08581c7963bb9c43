// Target selection over arbitrary device lists: byte 0 says how the file's
// identification was judged, bytes 1..60 are its identification units, the
// rest is the device_list as the library would fill it.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "device/record_texts.h"
#include "fuzz_check.h"
#include "upgrade/upgrade_image.h"
#include "upgrade/upgrade_sequence.h"

namespace {

// The selection rule, stated here on its own rather than through the tool's
// constants: a path whose upper-cased text has a bootloader mark after its
// first character names a device in its bootloader.
constexpr const char *kBootloaderMarks[] = {"PID_FF12", "VID_258A&PID_FF13"};

bool looksLikeBootloader(const device_entry &e)
{
    const QString path = QString::fromStdU16String(record_texts::pathText(e)).toUpper();
    for (const char *mark : kBootloaderMarks) {
        if (path.lastIndexOf(QLatin1String(mark)) > 0)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 61)
        return 0;
    static upgrade_image image;
    std::memset(&image, 0, sizeof image);
    std::memcpy(image.ident, data + 1, sizeof image.ident);
    const int32_t tagMatched = data[0] & 1;
    const QString ident = image.identText();
    static device_list list;
    std::memset(&list, 0, sizeof list);
    std::memcpy(&list, data + 61, std::min(size - 61, sizeof list));

    const int target = selection::selectTarget(list, image, ident, tagMatched);
    const int count = record_texts::entryCount(list);
    FUZZ_EXPECT(target >= -1 && target < count);
    if (target < 0)
        return 0;
    // A bootloader comes first; otherwise the first entry that matches.
    const device_entry &chosen = list.entries[target];
    for (int i = 0; i < target; ++i)
        FUZZ_EXPECT(!looksLikeBootloader(list.entries[i]));
    if (!looksLikeBootloader(chosen)) {
        if (tagMatched)
            FUZZ_EXPECT(QString::fromStdString(record_texts::idText(chosen)) == ident);
        else
            for (int i = 0; i < 14; ++i)
                FUZZ_EXPECT(image.identUnit(i) == char16_t(chosen.id_text[i]));
        // What a redacted recording keeps of its identification still
        // names it, alone in an otherwise empty field.
        static device_entry kept;
        std::memset(&kept, 0, sizeof kept);
        const std::string matched = selection::matchedIdText(chosen, tagMatched);
        std::memcpy(kept.id_text, matched.data(), std::min(matched.size(), sizeof kept.id_text - 1));
        FUZZ_EXPECT(selection::matchesFile(kept, image, ident, tagMatched));
    }
    // The texts handed to the device are always terminated inside their copy.
    const device_text path = device_text::fromField(chosen.path);
    FUZZ_EXPECT(std::char_traits<char16_t>::length(path.units) < 256);
    return 0;
}
