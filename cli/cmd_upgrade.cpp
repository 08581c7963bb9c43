// hidfw upgrade: the window's upgrade run, headless, with the same pauses.

#include <optional>

#include "commands.h"
#include "console.h"
#include "console_host.h"
#include "device/devices_handler.h"
#include "hidfw_texts.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "i18n/ui_language.h"
#include "library_report.h"
#include "output.h"
#include "scaled_wait.h"
#include "upgrade/run_guard.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

// The device operations of a run; the switch into the bootloader makes any
// interruption from then on wait for the run's end.
class guarded_device : public watching_device
{
public:
    using watching_device::watching_device;
    // Interruptions are deferred before the base class sends the reset. The other way round, a
    // Ctrl-C landing between the two calls would end the process with the device already switched.
    // A later reset in the same run changes nothing here, since deferInterruptions returns at once
    // when it is armed.
    void reset(const char16_t *device, const char16_t *second) override
    {
        // The notice is kept as a pointer and written from the signal handler, so it has to
        // outlive the run; a string literal does.
        console::deferInterruptions(
            "hidfw: interrupted: the upgrade goes on to its end first, to keep the device usable\n");
        watching_device::reset(device, second);
    }
};

// The returned code starts as the one of the run's outcome, may then become the --verify failure,
// and last of all the interruption's code, which wins over both.
int runUpgrade(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("prints one JSON object per line"));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("the texts' language: en or zh"),
                                  QStringLiteral("en|zh"));
    // Left out of the list given to parseArguments, which adds --verbose itself; this object only
    // serves the isSet lookup at the end.
    const QCommandLineOption verbose(QStringLiteral("verbose"), QString());
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("fails (exit 9) when the device does not come back "
                                                   "in application mode"));
    if (const auto end = parseArguments(parser, "upgrade", args, {json, lang, verify}, 0, 1))
        return *end;
    const QString file =
        parser.positionalArguments().isEmpty() ? programUpdateFile() : parser.positionalArguments().first();
    const QString language = parser.value(lang);
    if (parser.isSet(lang) && language != "en" && language != "zh")
        return usageError("upgrade", tr("--lang takes en or zh"));

    lng::loadTables();
    // parseArguments refuses an empty value, so an empty language means that --lang was not given
    // and the user's UI language decides. After the check above, a value that is neither empty nor
    // zh can only be en.
    lng::selector = language.isEmpty() ? lng::selectorForLangId(uilang::userUiLanguageId())
                    : language == "zh" ? lng::Chinese
                                       : lng::English;

    // One upgrade at a time on the machine, taken before the device library
    // is even loaded; the lock is kept past the run for the look at the
    // devices after it. A refused run goes through the sequence without a
    // library, which refuses it again and says so.
    machine_run_lock lock(QStringLiteral("hidfw"));
    system_host_awake awake;
    // Locals are destroyed in reverse order, so the handler declared further down goes before the
    // guard and the lock. Moving these declarations below it would turn that round.
    host_run_guard guard(lock, awake);
    guard.keep_lock_after_end = true;
    const bool ours = guard.begin();
    if (ours)
        reportHostAwake(awake);
    std::optional<devices_handler> handler;
    if (ours) {
        handler.emplace();
        if (libraryUnusable(*handler, lng::text(keys::LibraryMissing).trimmed()))
            return ExitNoLibrary;
    }

    event_wait wait;
    scaled_wait paced(wait, kTimeDivisor);
    // The host keeps a pointer to the waiter instead of a copy, so wait and paced are declared
    // first and outlive it. The null device makes it write to standard output.
    console_host host(file, parser.isSet(json), nullptr, &paced);
    if (handler)
        host.library(*handler);
    guarded_device device(handler ? &*handler : nullptr);
    upgrade_sequence run(host, device, &guard);
    const run_result result = run.run();
    if (result.outcome == upgrade_outcome::AnotherRun)
        host.holder = guard.holder();
    int code = plan::exitCodeOf(result.outcome);
    if (result.outcome == upgrade_outcome::Success) {
        // The device has had its time to restart: is it back?
        const upgrade_file::run_file &f = run.file();
        // Compares the devices listed before the run with those listed now. The handler is
        // dereferenced without a check because a successful run has had a library.
        const upgrade_check::device_after after =
            upgrade_check::judge(device.before, handler->devices(), device.target_path, f.image, f.ident_text,
                                 f.tag_matched);
        host.reportDevice(after);
        // Without --verify a device that is not back is reported but leaves the exit code alone.
        if (parser.isSet(verify) && after.state != upgrade_check::device_state::Back)
            code = ExitNotRecovered;
    }
    // Comes after the --verify test so that an interruption replaces code 9 as well: Ctrl-C is
    // signal 2, so the command returns 130 even when the run succeeded.
    if (const int sig = console::pendingInterruption())
        code = console::exitCodeFor(sig);
    host.finish(result, code, console::pendingInterruption() != 0, parser.isSet(verbose));
    return code;
}

// The failure exits and exit codes, from the run's plan.
QString upgradeDetails()
{
    QString text =
        QStringLiteral("\n%1\n\n%2\n  0  %3\n  1  %4\n  2  %5\n")
            .arg(tr("Without FILE, the update.bin in hidfw's own folder, the file the window takes "
                    "(not the one in the working directory)."),
                 tr("Exit codes:"), tr("success"), tr("the device library is missing or cannot serve"),
                 tr("usage error"));
    // Help is shown while the arguments are parsed, before runUpgrade loads the tables, so they
    // are loaded here for the failure texts.
    lng::loadTables();
    // Prints one side of the failure table per call, so that the hand-written row for 9 falls
    // between the two. With below true a code of 5 is printed and one of 12 skipped; with false it
    // is the reverse.
    auto failures = [&text](bool below) {
        for (const plan::failure_exit &f : plan::kFailures) {
            if ((f.exit_code < ExitNotRecovered) == below)
                text += QStringLiteral("  %1  %2 (%3%, \"%4\")\n")
                            .arg(f.exit_code)
                            .arg(QLatin1String(f.name))
                            .arg(f.percent)
                            .arg(lng::text(f.key).trimmed());
        }
    };
    failures(true);
    text += QStringLiteral("  9  %1\n")
                .arg(tr("with --verify: the device did not come back in application "
                        "mode, or no device can be tied to the run"));
    failures(false);
    text += QStringLiteral("  128+N  %1\n")
                .arg(tr("interrupted by signal N after the switch into the bootloader (130 for Ctrl-C); the "
                        "run was taken to its end first, unless a second interruption ended it at once"));
    return text;
}

// Registers during static initialization, before main() runs. The details are passed as a
// function, so no text is looked up that early.
const command_registrar reg({"upgrade", "[FILE] [--lang en|zh] [--json] [--verify]",
                             "Upgrades the attached device with FILE, as the window's button does.",
                             &runUpgrade, &upgradeDetails});

}  // namespace

}  // namespace hidfw
