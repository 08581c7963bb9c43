#pragma once
// How `hidfw upgrade` presents a run: one line per step (or one JSON object
// per step and milestone), a live line on a terminal, the device's state
// after the run, and the closing line with the outcome and exit code.

#include <QFile>
#include <QJsonObject>
#include <QTextStream>

#include <string>

#include "exit_codes.h"
#include "host/run_guard.h"
#include "live_line.h"
#include "upgrade/event_wait.h"
#include "upgrade/library_device.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_ports.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

// The line a refused run prints: an upgrade of this tool holds the lock
// (resume it when it is stopped), or another process that did not say it
// is one.
QString lockRefusal(const lock_holder &h);

enum class console_host_left { Unknown, InBootloader, NotListed };

// The update.bin the window takes (upgrade_file::findUpdateFile, never the
// working directory's); when no place holds one, the first place, which a
// run then names with all the places it looked at.
QString programUpdateFile();

// The run's device operations, keeping what the look after the run needs:
// the first listing and the device that was switched.
class watching_device : public library_device
{
public:
    using library_device::library_device;
    void reset(const char16_t *device, const char16_t *second) override;
    device_list devices() override;
    // The path of the device that was switched, as it was listed before.
    std::u16string target_path;
    // The devices listed when the run started.
    device_list before{};
    bool listed = false;
};

// Where a run that failed after the switch left the device, from the list
// now: in its bootloader, or no longer listed at all (unplugged).
console_host_left leftDevice(const device_list &now, const std::u16string &target);

// One line on stderr when a run goes on with nothing keeping the machine
// from sleeping or shutting down: the system bus did not answer in time, or
// it or logind refused. A machine that offers no way says nothing.
void reportHostAwake(const system_host_awake &awake);

class console_host : public upgrade_host
{
public:
    // `out`: where the lines go (stdout when null). `waiter`: how pauses
    // pass (the event loop's wait when null).
    console_host(const QString &file, bool json, QIODevice *out = nullptr, upgrade_waiter *waiter = nullptr);

    QString reason;      // why the file was refused
    lock_holder holder;  // who holds the run lock, when a run was refused
    // After a run that failed once the device was switched: what the device
    // list shows of it then (the next step depends on it).
    using left_device = console_host_left;
    left_device left = left_device::Unknown;

    void resetStatus() override { percent = 0; }
    void beginRun() override {}
    void showKey(text_key key) override;
    void mark(int p) override;
    void showFailure() override {}
    void showSuccess() override {}
    void setBar(int) override {}
    std::optional<upgrade_file::run_file> readUpgradeFile() override;
    void waitMs(int ms) override;

    // The live line: on by default when stdout is a terminal or a console
    // and the output is text; on here, it clears with escape sequences.
    bool liveLine() const { return live; }
    void setLive(bool on)
    {
        live = on && !json;
        line.setClearing(live ? line_clearing::Escape : line_clearing::None);
    }

    // Which device library the run uses: a JSON line for every kind; in
    // text, a line on stderr when it is the simulated one.
    void library(const devices_handler &handler);
    void reportDevice(const upgrade_check::device_after &after);
    // hidfw replay: the run left the recording (`text`: both calls), or a
    // remark about the replay.
    // A replay that left its recording, or reached the end of a cut one:
    // said now, and the closing line then gives no verdict on the upgrade.
    void divergence(const QString &text);
    void recordingEnded(const QString &text);
    void note(const QString &text);
    // The closing line, after what happened and what to do next when the
    // run failed. `verbose`: say what the library answered.
    void finish(const run_result &result, int exitCode, bool interrupted, bool verbose);
    // What happened in a failed run, as far as is known, and what to do.
    std::pair<QString, QString> failureAdvice(upgrade_outcome outcome) const;

private:
    void emitJson(const QJsonObject &o);
    // A replay's stop: its closing outcome, then its JSON event or sentence.
    void stopReplay(const QString &outcome, const QString &event, const QString &sentence,
                    const QString &text);

    QString path;
    QString fileRefusalText;  // why the file was refused, in the current language
    // A file missing from the places update.bin is looked for: those
    // places, named in the closing line; and whether the working directory
    // holds one, which is never taken.
    QStringList looked;
    bool working_directory_holds = false;
    bool json;
    bool live = false;
    QFile stdoutFile;
    QTextStream out;
    live_line line{out};
    event_wait ownWait;
    upgrade_waiter *wait;
    int percent = 0;
    QString step, stepKey;
    // "diverged" or "recording_ended" once a replay has stopped following
    // its recording: the closing line's outcome.
    QString replayStopped;
};

}  // namespace hidfw
