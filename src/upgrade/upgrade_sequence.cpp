#include "upgrade_sequence.h"

#include "device/record_texts.h"
#include "upgrade/block_transfer.h"
#include "upgrade/upgrade_image.h"

device_text device_text::fromField(const unsigned char (&field)[510])
{
    device_text t;
    for (int i = 0; i < 255; ++i)
        t.units[i] = char16_t(field[2 * i] | (field[2 * i + 1] << 8));
    t.units[255] = 0;
    return t;
}

namespace selection {

// A device left in its bootloader by an interrupted run shows one of the
// bootloader's product ids in its path, ff12 or ff13.
bool inBootloader(const device_entry &e)
{
    const QString path = QString::fromStdU16String(record_texts::pathText(e)).toUpper();
    for (const char *mark : dc::kBootloaderPathMarks) {
        if (path.lastIndexOf(QLatin1String(mark)) > 0)
            return true;
    }
    return false;
}

namespace {

bool first14Match(const device_entry &e, const upgrade_image &image)
{
    for (int i = 0; i < 14; ++i) {
        if (image.identUnit(i) != char16_t(e.id_text[i]))
            return false;
    }
    return true;
}

}  // namespace

int matchFile(const device_list &list, const upgrade_image &image, const QString &ident_text,
              int32_t tag_matched)
{
    const int count = record_texts::entryCount(list);
    for (int i = 0; i < count; ++i) {
        const device_entry &e = list.entries[i];
        if (tag_matched == 1 ? QString::fromStdString(record_texts::idText(e)) == ident_text : first14Match(e, image))
            return i;
    }
    return -1;
}

int selectTarget(const device_list &list, const upgrade_image &image, const QString &ident_text,
                 int32_t tag_matched)
{
    const int count = record_texts::entryCount(list);
    // A device already in its bootloader comes first, whatever it carries.
    for (int i = 0; i < count; ++i) {
        if (inBootloader(list.entries[i]))
            return i;
    }
    return matchFile(list, image, ident_text, tag_matched);
}

}  // namespace selection

constexpr int upgrade_sequence::kSwitchWaits[];

upgrade_sequence::upgrade_sequence(upgrade_host &h, upgrade_device &d, upgrade_state s)
    : host(h), device(d), st(s)
{
}

upgrade_outcome upgrade_sequence::fail(text_key key, upgrade_outcome outcome)
{
    host.showKey(key);
    host.showFailure();
    return outcome;
}

bool upgrade_sequence::findBootloader()
{
    st.boot_id = st.boot_ids[0];
    if (device.deviceExist(st.boot_id))
        return true;
    host.waitMs(4000);
    host.mark(55);
    if (device.deviceExist(st.boot_id))
        return true;
    host.waitMs(5000);
    host.mark(65);
    st.boot_id = st.boot_ids[1];
    return device.deviceExist(st.boot_id);
}

upgrade_outcome upgrade_sequence::run()
{
    // Preparation.
    host.resetStatus();
    host.beginRun();
    host.showKey(u"10009");
    const device_list list = device.devices();
    if (!host.readUpgradeFile())
        return fail(u"10014", upgrade_outcome::FileUnusable);

    // Target.
    const int target = selection::selectTarget(list, st.image, st.ident_text, st.tag_matched);
    if (target < 0)
        return fail(u"10010", upgrade_outcome::NoTarget);
    const device_text path = device_text::fromField(list.entries[target].path);
    const device_text aux = device_text::fromField(list.entries[target].aux);

    // Switch to the bootloader; the device restarts, so the answer says nothing.
    host.mark(2);
    host.showKey(u"10013");
    host.mark(8);
    host.showKey(u"10015");
    device.reset(path.units, aux.units);
    host.mark(10);
    host.showKey(u"10017");
    const int marks[] = {15, 25, 35, 45};
    for (int i = 0; i < 4; ++i) {
        host.waitMs(kSwitchWaits[i]);
        host.mark(marks[i]);
    }
    host.waitMs(kSwitchWaits[4]);

    if (!findBootloader())
        return fail(u"10018", upgrade_outcome::BootloaderNotFound);

    host.mark(75);
    host.showKey(u"10019");
    if (!device.eraseRom(st.boot_id))
        return fail(u"10020", upgrade_outcome::EraseFailed);

    host.waitMs(1000);
    host.mark(80);
    host.showKey(u"10021");
    if (!transfer::writeFirmware(device, st.boot_id, st.image, host))
        return fail(u"10022", upgrade_outcome::WriteFailed);

    host.mark(85);
    host.showKey(u"10023");
    const uint32_t size = uint32_t(uint64_t(st.image.payloadSize()));
    if (!device.checkRom(st.boot_id, size, st.image.checkValue()))
        return fail(u"10024", upgrade_outcome::CheckFailed);

    host.waitMs(100);
    host.mark(90);
    host.showKey(u"10025");
    device.finishUpdateRom(st.boot_id);  // the device restarts; its answer is not relied on
    host.waitMs(8000);

    host.mark(100);
    host.showKey(u"10027");
    host.showSuccess();
    // The identification parts are cleared with the first entry's second text.
    const device_text aux0 = device_text::fromField(list.entries[0].aux);
    device.idClear(st.boot_id, aux0.units);
    host.setBar(100);
    return upgrade_outcome::Success;
}
