#pragma once
// hidfw's exit codes, written once: each with the name a JSON outcome gives
// it and what it means. The help of each command, the manual page and the
// documents take them from here; a run's failure exits (3 to 8, 10) are the
// upgrade plan's (upgrade_plan.h).

#include <QString>

#include <vector>

namespace hidfw {

enum exit_code : int {
    ExitOk = 0,
    ExitFailed = 1,  // the command could not do its work; it said why
    ExitUsage = 2,
    ExitNotRecovered = 9,    // upgrade --verify: the device did not come back
    ExitDiverged = 11,       // replay: the run left the recording
    ExitRecordingEnds = 12,  // replay: the run reached the end of a cut recording
};

// 128 + N: an upgrade interrupted by signal N after the switch into the
// bootloader (the run was taken to its end first).
constexpr int kInterruptedBase = 128;
constexpr int interruptedExit(int sig)
{
    return kInterruptedBase + sig;
}

struct exit_meaning
{
    int code;      // kInterruptedBase for 128+N
    QString name;  // the outcome in JSON: "success", "usage-error", "erase", ...
    QString text;  // what it means, in the current language
};

// What every command may end with: 0 and 2 (its own 1 beside them).
exit_meaning successExit();
exit_meaning usageExit();
// A command's 1, with what it means for that command.
exit_meaning failedExit(const char *english);
// An upgrade run's exits besides 0, 1 and 2: the plan's failures (3 to 8,
// 10), 9 and 128+N. In the order of their codes.
std::vector<exit_meaning> runExits();

// "128+N" for kInterruptedBase, else the number.
QString exitCodeText(int code);

}  // namespace hidfw
