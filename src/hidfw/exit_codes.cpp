/*
 * Builds the exit code entries that help texts show: a code, its JSON name, and a meaning in the
 * language set at the time of the call. The single-exit functions serve any command, while
 * runExits() merges the upgrade plan's failures with two exits of its own and sorts them.
 */
#include "exit_codes.h"

#include <algorithm>
#include <csignal>

#include "hidfw_texts.h"
#include "i18n/lng.h"
#include "upgrade/upgrade_plan.h"

namespace hidfw {

exit_meaning successExit()
{
    return {ExitOk, QStringLiteral("success"), tr("success")};
}

exit_meaning usageExit()
{
    return {ExitUsage, QStringLiteral("usage-error"), tr("usage error")};
}

exit_meaning failedExit(const char *english)
{
    // The null test leaves the text empty for a command with nothing to add; code and name stay
    // the same.
    return {ExitFailed, QStringLiteral("failed"), english ? tr(english) : QString()};
}

std::vector<exit_meaning> runExits()
{
    // Comes before the loop, which asks lng::text() for each failure's wording.
    lng::loadTables();
    std::vector<exit_meaning> out;
    for (const plan::failure_exit &f : plan::kFailures)
        out.push_back({f.exit_code, QLatin1String(f.name),
                       QStringLiteral("%1 (%2%, \"%3\")")
                           .arg(QLatin1String(f.name))
                           .arg(f.percent)
                           .arg(lng::text(f.key).trimmed())});
    out.push_back({ExitNotRecovered, QStringLiteral("not-recovered"),
                   tr("with --verify: the device did not come back in application mode, or no device can "
                      "be tied to the run")});
    out.push_back({kInterruptedBase, QStringLiteral("interrupted"),
                   tr("interrupted by signal N after the switch into the bootloader (%1 for Ctrl-C); the run "
                      "was taken to its end first, unless a second interruption ended it at once")
                       .arg(interruptedExit(SIGINT))});
    // The plan's failures come first in the list, then 9 and 128, so the sort is what puts 9 ahead
    // of the plan's 10. Being stable, it keeps entries with equal codes in the order they were
    // added.
    std::stable_sort(out.begin(), out.end(),
                     [](const exit_meaning &a, const exit_meaning &b) { return a.code < b.code; });
    return out;
}

QString exitCodeText(int code)
{
    // Only the bare base is a placeholder: 128 gives "128+N", while a real interruption such as
    // 130 (128 + 2 for SIGINT) prints as its number.
    return code == kInterruptedBase ? QStringLiteral("128+N") : QString::number(code);
}

}  // namespace hidfw
