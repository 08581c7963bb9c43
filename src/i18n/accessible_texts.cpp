/*
 * Serves fixed English and Chinese wording for assistive technology out of constant tables, apart
 * from the loaded language lists. Both public functions end in one helper that picks the language
 * column and decodes it from UTF-8.
 */
#include "accessible_texts.h"

#include "lng.h"

namespace accessible_texts {

namespace {

struct row
{
    const char *name[2];         // English, Chinese (UTF-8)
    const char *description[2];  // English, Chinese (UTF-8)
};

// In the order of `control`.
const row kRows[] = {
    {{"Language", "语言"},
     {"Opens the menu of languages: English or Simplified Chinese", "打开语言菜单：English 或 简体中文"}},
    {{"Minimise", "最小化"}, {"Minimises the window", "最小化窗口"}},
    {{"Close", "关闭"}, {"Closes the upgrade tool; not during an upgrade", "关闭升级工具；升级过程中不可用"}},
    {{"Upgrade progress", "升级进度"}, {"How far the firmware upgrade has come", "固件升级的进度"}},
};

const row kSimulated = {{"Simulated device", "模拟设备"},
                        {"The simulated device library is loaded: an upgrade here touches no real device.",
                         "已加载模拟设备库：在这里升级不会触及任何真实设备。"}};

texts textsOf(const row &r, int selector)
{
    // Any selector other than Chinese falls back to column 0, English, so the index stays within
    // the two columns.
    const int i = selector == lng::Chinese ? 1 : 0;
    return {QString::fromUtf8(r.name[i]), QString::fromUtf8(r.description[i])};
}

}  // namespace

texts of(control c, int selector)
{
    // The enum's value is the row index: Close is 2 and takes the third row, so enum and table
    // must change together.
    return textsOf(kRows[int(c)], selector);
}

texts simulatedLibrary(int selector)
{
    return textsOf(kSimulated, selector);
}

}  // namespace accessible_texts
