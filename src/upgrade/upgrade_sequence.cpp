#include "upgrade_sequence.h"

#include <algorithm>

#include "dc_text.h"
#include "device/record_texts.h"
#include "upgrade/block_transfer.h"
#include "upgrade/upgrade_image.h"

device_text device_text::fromField(const unsigned char (&field)[510])
{
    device_text t{};
    // At most 255 units and their zero; nothing after the text's own end.
    const std::u16string text = dc::fieldText(field);
    text.copy(t.units, std::min<std::size_t>(text.size(), 255));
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

// Without a tag, the file names a device by this many first units.
constexpr std::size_t kIdentPrefixUnits = 14;

bool first14Match(const device_entry &e, const upgrade_image &image)
{
    for (int i = 0; i < int(kIdentPrefixUnits); ++i) {
        if (image.identUnit(i) != char16_t(e.id_text[i]))
            return false;
    }
    return true;
}

}  // namespace

bool matchesFile(const device_entry &e, const upgrade_image &image, const QString &ident_text,
                 int32_t tag_matched)
{
    return tag_matched == 1 ? QString::fromStdString(record_texts::idText(e)) == ident_text
                            : first14Match(e, image);
}

std::string matchedIdText(const device_entry &e, int32_t tag_matched)
{
    if (tag_matched == 1)
        return record_texts::idText(e);
    // The bytes first14Match compares, past a shorter text's zero too.
    std::string first(reinterpret_cast<const char *>(e.id_text), kIdentPrefixUnits);
    while (!first.empty() && first.back() == 0)
        first.pop_back();
    return first;
}

int matchFile(const device_list &list, const upgrade_image &image, const QString &ident_text,
              int32_t tag_matched)
{
    const int count = record_texts::entryCount(list);
    for (int i = 0; i < count; ++i) {
        if (matchesFile(list.entries[i], image, ident_text, tag_matched))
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

upgrade_sequence::upgrade_sequence(upgrade_host &h, upgrade_device &d, run_guard *g,
                                   const char16_t *const *ids)
    : host(h), device(d), boot_ids(ids), guard(g)
{
}

void upgrade_sequence::show(text_key key)
{
    host.showKey(key);
    if (guard)
        guard->stage(lng::text(key).trimmed());
}

run_result upgrade_sequence::fail(run_result result, upgrade_outcome outcome, bool device_call)
{
    result.outcome = outcome;
    if (device_call)
        result.library_result = device.lastResult();
    host.showKey(plan::failureOf(outcome)->key);
    host.showFailure();
    return result;
}

bool upgrade_sequence::findBootloader(run_result &r)
{
    r.boot_id = boot_ids[0];
    if (device.deviceExist(r.boot_id))
        return true;
    host.waitMs(plan::kSecondTestPause);
    host.mark(plan::kSecondTestMark);
    if (device.deviceExist(r.boot_id))
        return true;
    host.waitMs(plan::kThirdTestPause);
    host.mark(plan::kThirdTestMark);
    r.boot_id = boot_ids[1];
    return device.deviceExist(r.boot_id);
}

run_result upgrade_sequence::run()
{
    // Preparation.
    host.resetStatus();
    host.beginRun();
    // One run at a time on the machine: another one's device must not be
    // touched, not even listed, before the lock is ours.
    if (guard && !guard->begin())
        return fail(run_result{}, upgrade_outcome::AnotherRun, false);
    const run_result r = runHeld();
    // On every way out, the lock and the host are let go.
    if (guard)
        guard->end();
    return r;
}

run_result upgrade_sequence::runHeld()
{
    run_result r;
    show(keys::LookupDevice);
    const device_list list = device.devices();
    std::optional<upgrade_file::run_file> file = host.readUpgradeFile();
    if (!file)
        return fail(r, upgrade_outcome::FileUnusable, false);
    run_file = std::move(*file);
    const upgrade_image &image = run_file.image;

    // Target.
    r.target = selection::selectTarget(list, image, run_file.ident_text, run_file.tag_matched);
    if (r.target < 0)
        return fail(r, upgrade_outcome::NoTarget, false);
    const device_text path = device_text::fromField(list.entries[r.target].path);
    const device_text aux = device_text::fromField(list.entries[r.target].aux);

    // Switch to the bootloader; the device restarts, so the answer says nothing.
    host.mark(plan::kTargetFoundMark);
    show(keys::FindFile);
    host.mark(plan::kSwitchMark);
    show(keys::SwitchToBootloader);
    device.reset(path.units, aux.units);
    host.mark(plan::kSwitchedMark);
    show(keys::WaitForBootloader);
    for (int i = 0; i < 4; ++i) {
        host.waitMs(plan::kSwitchPauses[i]);
        host.mark(plan::kSwitchMarks[i]);
    }
    host.waitMs(plan::kSwitchPauses[4]);

    if (!findBootloader(r))
        return fail(r, upgrade_outcome::BootloaderNotFound);

    host.mark(plan::kEraseMark);
    show(keys::Erase);
    if (!device.eraseRom(r.boot_id))
        return fail(r, upgrade_outcome::EraseFailed);

    host.waitMs(plan::kAfterErasePause);
    host.mark(plan::kWriteMark);
    show(keys::Write);
    if (!transfer::writeFirmware(device, r.boot_id, image, host))
        return fail(r, upgrade_outcome::WriteFailed);

    host.mark(plan::kCheckMark);
    show(keys::Check);
    const uint32_t size = uint32_t(uint64_t(image.payloadSize()));
    if (!device.checkRom(r.boot_id, size, image.checkValue()))
        return fail(r, upgrade_outcome::CheckFailed);

    host.waitMs(plan::kAfterCheckPause);
    host.mark(plan::kFinishMark);
    show(keys::Reboot);
    device.finishUpdateRom(r.boot_id);  // the device restarts; its answer is not relied on
    host.waitMs(plan::kAfterFinishPause);

    host.mark(plan::kDoneMark);
    show(keys::Success);
    host.showSuccess();
    // The identification parts are cleared with the first entry's second text.
    const device_text aux0 = device_text::fromField(list.entries[0].aux);
    device.idClear(r.boot_id, aux0.units);
    host.setBar(plan::kDoneMark);
    r.outcome = upgrade_outcome::Success;
    return r;
}
