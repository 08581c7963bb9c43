#pragma once
// One table of the upgrade's failure exits, shared by the tests of the
// sequence and of the window: each fault, the text and percentage it must
// leave, and the last call that may reach the device (nothing after the
// failing stage: above all no finish after a failed check).

#include <QtTest>

#include "upgrade/block_transfer.h"
#include "upgrade_fakes.h"

namespace stage_faults {

struct row
{
    const char *name;
    const char *fault;
    int outcome;  // upgrade_outcome
    const char *key;
    int percent;
    const char *lastCall;  // the first word of the scripted device's last call
};

inline const row kRows[] = {
    {"file", "file", int(upgrade_outcome::FileUnusable), "10014", 0, "devices"},
    {"no target", "target", int(upgrade_outcome::NoTarget), "10010", 0, "devices"},
    {"bootloader never", "boot", int(upgrade_outcome::BootloaderNotFound), "10018", 65, "exist"},
    {"erase", "erase", int(upgrade_outcome::EraseFailed), "10020", 75, "erase"},
    {"write", "write", int(upgrade_outcome::WriteFailed), "10022", 80, "born"},
    {"check", "check", int(upgrade_outcome::CheckFailed), "10024", 85, "check"},
};

inline void addColumnsAndRows()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("lastCall");
    for (const row &r : kRows)
        QTest::newRow(r.name)
            << QString(r.fault) << r.outcome << QString(r.key) << r.percent << QString(r.lastCall);
}

// Makes the scripted device fail as the row says ("file" is the caller's:
// each test takes the file away in its own way). A write fault refuses the
// last block of a payload of `payload_size` bytes: only the last block's
// answer decides the write stage.
inline void apply(const QString &fault, fx::scripted_device &device, int64_t payload_size)
{
    if (fault == "target")
        device.list = fx::makeList({});
    if (fault == "boot")
        device.presentAfterTests = 0;
    if (fault == "erase")
        device.eraseOk = false;
    if (fault == "write")
        device.failingBlocks = {int((payload_size - 1) / transfer::kBlockSize)};
    if (fault == "check")
        device.checkOk = false;
}

}  // namespace stage_faults
