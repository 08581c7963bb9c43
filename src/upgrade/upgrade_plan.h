#pragma once
// The upgrade run as data: its milestones (the percentage shown), its fixed
// pauses and its failure exits with their texts. The sequence follows this
// plan; hidfw's help and its exit codes are made from it; the README's table
// of the run says the same.

#include "i18n/text_keys.h"

enum class upgrade_outcome {
    Success,
    FileUnusable,
    NoTarget,
    BootloaderNotFound,
    EraseFailed,
    WriteFailed,
    CheckFailed,
    AnotherRun,  // another upgrade holds the machine's run lock: no device was touched
};

namespace plan {

// The exports an upgrade cannot do without: a library that lacks one is
// refused before any device is touched. (dcOnDeviceEvent only feeds the
// debug line, and the answer of dcIDWrite is never examined.)
inline constexpr const char *kNeededExports[] = {"dcDevices", "dcReset",    "dcDeviceExist",    "dcEraseRom",
                                                 "dcBornRom", "dcCheckRom", "dcFinishUpdateRom"};

// Preparation, then the target is chosen and told to switch.
constexpr int kTargetFoundMark = 2;
constexpr int kSwitchMark = 8;
constexpr int kSwitchedMark = 10;
// The restart into the bootloader: four pauses of 1 s, each followed by a
// milestone, then 6 s more.
constexpr int kSwitchPauses[] = {1000, 1000, 1000, 1000, 6000};
constexpr int kSwitchMarks[] = {15, 25, 35, 45};
// The second presence test (ff12 again) and the third (ff13).
constexpr int kSecondTestPause = 4000;
constexpr int kSecondTestMark = 55;
constexpr int kThirdTestPause = 5000;
constexpr int kThirdTestMark = 65;
// Erase, write, check, finish.
constexpr int kEraseMark = 75;
constexpr int kAfterErasePause = 1000;
constexpr int kWriteMark = 80;
constexpr int kCheckMark = 85;
constexpr int kAfterCheckPause = 100;
constexpr int kFinishMark = 90;
constexpr int kAfterFinishPause = 8000;
constexpr int kDoneMark = 100;

// Each failure exit: the text shown, the percentage reached (and so the
// bar's final value), a name for logs and JSON, and hidfw's exit code.
struct failure_exit
{
    upgrade_outcome outcome;
    text_key key;
    int percent;
    const char *name;
    int exit_code;
};

inline constexpr failure_exit kFailures[] = {
    {upgrade_outcome::FileUnusable, keys::FileReadFailed, 0, "file", 3},
    {upgrade_outcome::NoTarget, keys::TargetNotFound, 0, "no-target", 4},
    {upgrade_outcome::BootloaderNotFound, keys::BootloaderNotFound, kThirdTestMark, "bootloader-not-found",
     5},
    {upgrade_outcome::EraseFailed, keys::EraseFailed, kEraseMark, "erase", 6},
    {upgrade_outcome::WriteFailed, keys::WriteFailed, kWriteMark, "write", 7},
    {upgrade_outcome::CheckFailed, keys::CheckFailed, kCheckMark, "check", 8},
    {upgrade_outcome::AnotherRun, keys::AnotherRun, 0, "another-run", 10},
};

// The failure exit of `outcome`; nullptr for Success.
constexpr const failure_exit *failureOf(upgrade_outcome outcome)
{
    for (const failure_exit &f : kFailures) {
        if (f.outcome == outcome)
            return &f;
    }
    return nullptr;
}

// hidfw's exit code for an outcome: 0 for success.
constexpr int exitCodeOf(upgrade_outcome outcome)
{
    const failure_exit *f = failureOf(outcome);
    return f ? f->exit_code : 0;
}

// The outcome's name in logs and JSON.
constexpr const char *nameOf(upgrade_outcome outcome)
{
    const failure_exit *f = failureOf(outcome);
    return f ? f->name : "success";
}

}  // namespace plan
