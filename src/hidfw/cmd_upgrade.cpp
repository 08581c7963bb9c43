// hidfw upgrade: the window's upgrade run, headless, with the same pauses.

#include <optional>

#include "commands.h"
#include "console.h"
#include "console_host.h"
#include "device/devices_handler.h"
#include "hidfw_texts.h"
#include "host/host_process.h"
#include "host/run_guard.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "i18n/ui_language.h"
#include "library_report.h"
#include "output.h"
#include "scaled_wait.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

// The device operations of a run; the switch into the bootloader makes any
// interruption from then on wait for the run's end.
class guarded_device : public watching_device
{
public:
    using watching_device::watching_device;
    void reset(const char16_t *device, const char16_t *second) override
    {
        // Made now, in the run's language: the handler converts no text. On
        // a line of their own, below the live line.
        const QString start = live_line ? QStringLiteral("\nhidfw: ") : QStringLiteral("hidfw: ");
        console::deferInterruptions(
            noticeFor(
                start
                + tr("interrupted: the upgrade goes on to its end first, to keep the device usable; press "
                     "Ctrl-C again to stop at once (the device may then be left in its bootloader)")
                + QLatin1Char('\n')),
            noticeFor(
                start
                + tr("interrupted again: stopping now. The device may be left in its bootloader; run the "
                     "upgrade again to recover it.")
                + QLatin1Char('\n')));
        watching_device::reset(device, second);
    }
    bool live_line = false;  // the run's live line is on
};

int runUpgrade(const invocation &inv)
{
    const QString file = inv.arguments().isEmpty() ? programUpdateFile() : inv.arguments().first();
    lng::loadTables();

    // One upgrade at a time on the machine, taken before the device library
    // is even loaded; the lock is kept past the run for the look at the
    // devices after it. A refused run goes through the sequence without a
    // library, which refuses it again and says so.
    machine_run_lock lock(QStringLiteral("hidfw"));
    system_host_awake awake;
    host_run_guard guard(lock, awake);
    guard.keep_lock_after_end = true;
    const bool ours = guard.begin();
    if (ours)
        reportHostAwake(awake);
    std::optional<devices_handler> handler;
    if (ours) {
        handler.emplace();
        if (const library_refusal no = libraryRefusal(*handler, lng::text(keys::LibraryMissing).trimmed());
            !no.what.isEmpty())
            return fail(inv, no.what, no.next);
    }

    event_wait wait;
    scaled_wait paced(wait, kTimeDivisor);
    console_host host(file, inv.json(), nullptr, &paced);
    if (handler)
        host.library(*handler);
    guarded_device device(handler ? &*handler : nullptr);
    device.live_line = host.liveLine();
    upgrade_sequence run(host, device, &guard);
    const run_result result = run.run();
    if (result.outcome == upgrade_outcome::AnotherRun)
        host.holder = guard.holder();
    int code = plan::exitCodeOf(result.outcome);
    if (result.outcome != upgrade_outcome::Success && !device.target_path.empty())
        host.left = leftDevice(handler->devices(), device.target_path);
    if (result.outcome == upgrade_outcome::Success) {
        // The device has had its time to restart: is it back?
        const upgrade_file::run_file &f = run.file();
        const upgrade_check::device_after after =
            upgrade_check::judge(device.before, handler->devices(), device.target_path, f.image, f.ident_text,
                                 f.tag_matched);
        host.reportDevice(after);
        if (inv.isSet("verify") && after.state != upgrade_check::device_state::Back)
            code = ExitNotRecovered;
    }
    if (const int sig = console::pendingInterruption())
        code = interruptedExit(sig);
    host.finish(result, code, console::pendingInterruption() != 0, inv.verbose());
    return code;
}

#ifndef Q_OS_WIN
// The places as upgrade_file::updateFilePlaces makes them.
QString placesDetails()
{
    const QString data = QLatin1Char('/') + QLatin1String(upgrade_file::kDataFolder);
    return paragraphs(
               {"Without FILE, the first update.bin found in hidfw's own folder, in %1 (%2 where "
                "XDG_DATA_HOME is unset, empty or not an absolute path) and in %3, in this order: the file "
                "the window takes. Never the one in the working directory."})
        .arg(QStringLiteral("$XDG_DATA_HOME") + data,
             QStringLiteral("~/") + QLatin1String(upgrade_file::kUserDataHome) + data,
             QLatin1String(upgrade_file::kMachineDataHome) + data);
}
#endif

QString upgradeDetails()
{
#ifndef Q_OS_WIN
    if (!host_process::ownFolderOnly())
        return placesDetails();
#endif
    return paragraphs(
        {"Without FILE, the update.bin in hidfw's own folder, the file the window takes (not the one in the "
         "working directory)."});
}

const command_registrar
    reg({"upgrade",
         "[FILE]",
         0,
         1,
         true,
         "Upgrades the attached device with FILE, as the window's button does.",
         "the device library is missing or cannot serve",
         json_form::Lines,
         {{"json", nullptr, "prints one JSON object per line"},
          {"verify", nullptr, "fails when the device does not come back in application mode"}},
         &runUpgrade,
         &upgradeDetails,
         &runExits});

}  // namespace

}  // namespace hidfw
