// hidfw replay: an upgrade run against the simulated library replaying a
// recording, in virtual time.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcessEnvironment>

#include <utility>

#include "commands.h"
#include "console_host.h"
#include "dc_api.h"
#include "device/devices_handler.h"
#include "device/library_check.h"
#include "device/library_location.h"
#include "hidfw_texts.h"
#include "host/host_process.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "recording_file.h"
#include "scaled_wait.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

// The run's pauses and the recorded event distances pass this many times
// faster: a 30-second upgrade replays in a few tens of milliseconds.
constexpr int kReplayPace = 1000;

// The simulated library reads these at its first call. A replay writes only
// where its own command line says: none of the variables of a run that
// started it (an upgrade's trace, flash dump or state) goes on. Empty, or
// why a file it names is refused.
QString setReplayEnvironment(const invocation &inv, const QString &recordingPath)
{
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QLatin1String("LIBDC_SIM_"), Qt::CaseInsensitive))
            qunsetenv(name.toLocal8Bit().constData());
    for (const auto &[option, variable] :
         {std::pair{"trace", "LIBDC_SIM_TRACE"}, std::pair{"flash", "LIBDC_SIM_FLASH"}}) {
        if (!inv.isSet(option))
            continue;
        const QString path = QFileInfo(inv.value(option)).absoluteFilePath();
        if (const QString refusal = linkRefusal(path); !refusal.isEmpty())
            return refusal;
        qputenv(variable, QFile::encodeName(path));
    }
    qputenv("LIBDC_SIM_REPLAY", QFile::encodeName(recordingPath));
    qputenv("LIBDC_SIM_REPLAY_PACE", QByteArray::number(inv.isSet("real-time") ? 1 : kReplayPace));
    return QString();
}

// The library beside hidfw, by full path, and only the simulated one: its
// file's export table must name the simulated library's own export before
// it is loaded, since loading runs the library's code. Its replay status,
// or null with why.
dcsimReplayStatus_t loadSimulatedLibrary(QLibrary &sim, QString &why)
{
    if (!QFileInfo::exists(sim.fileName())) {
        why = lng::text(keys::LibraryMissing).trimmed();
        return nullptr;
    }
    if (library_check::fileFindExport(sim.fileName(), kSimReplayStatusExport)
            == library_check::export_lookup::Found
        && sim.load())
        if (auto status = reinterpret_cast<dcsimReplayStatus_t>(sim.resolve(kSimReplayStatusExport)))
            return status;
    why = tr("%1 is not the simulated device library; hidfw replay drives no other")
              .arg(shownPath(sim.fileName()));
    return nullptr;
}

// The export of the recording's call that comes after all but `left` of its
// calls; empty when it cannot be told.
QString nextRecordedCall(const QString &recordingPath, int left)
{
    QString why;
    const std::optional<recording::parsed> rec = readRecording(recordingPath, why);
    if (!rec)
        return QString();
    int calls = 0;
    for (const recording::line &l : rec->lines)
        calls += l.kind == recording::line_kind::call;
    int index = calls - left;
    for (const recording::line &l : rec->lines)
        if (l.kind == recording::line_kind::call && index-- == 0)
            return QString::fromStdString(l.call.exportName());
    return QString();
}

// After the run: the look at the devices a recording of hidfw's own goes on
// with, and whether the run kept to its recording. The exit code.
int reportReplay(dcsimReplayStatus_t status, console_host &host, devices_handler &handler,
                 const watching_device &device, const upgrade_sequence &run, const run_result &result,
                 const QString &recordingPath)
{
    char text[2048] = {};
    int32_t left = 0;
    // hidfw's own recordings go on with its look at the devices, after a
    // success and after a failure once the device was switched; the
    // window's end with the run.
    if (status(text, sizeof text, &left) == ReplayInStep && left > 0) {
        if (result.outcome == upgrade_outcome::Success) {
            const upgrade_file::run_file &f = run.file();
            host.reportDevice(upgrade_check::judge(device.before, handler.devices(), device.target_path,
                                                   f.image, f.ident_text, f.tag_matched));
        } else if (!device.target_path.empty()
                   && nextRecordedCall(recordingPath, left) == QLatin1String("dcDevices")) {
            // After a failure the look was made only by a run that lived on
            // to it (an edited or cut recording may hold other calls there).
            host.left = leftDevice(handler.devices(), device.target_path);
        }
    }
    const int32_t after = status(text, sizeof text, &left);
    if (after == ReplayDiverged) {
        host.divergence(QString::fromUtf8(text));
        return ExitDiverged;
    }
    if (after == ReplayEnded) {
        host.recordingEnded(QString::fromUtf8(text));
        return ExitRecordingEnds;
    }
    if (left > 0)
        host.note(tr("the recording goes on with %1 more calls than this run made").arg(left));
    return plan::exitCodeOf(result.outcome);
}

int runReplay(const invocation &inv)
{
    const QString recordingPath = QFileInfo(inv.arguments().first()).absoluteFilePath();
    lng::loadTables();
    // Only opened here: the simulated library reads it, once.
    QString why;
    QFile recordingFile;
    if (!openRecording(recordingFile, recordingPath, why))
        return fail(inv, QStringLiteral("%1: %2").arg(shownPath(recordingPath), printable(why)));
    if (const QString refusal = setReplayEnvironment(inv, recordingPath); !refusal.isEmpty())
        return fail(inv, refusal);
    // No device is touched, so the run takes neither the machine's run lock
    // (a replay that hangs in a recorded call blocks nobody's upgrade) nor
    // the host.
    const QString libraryFile =
        QDir(host_process::programFolder()).filePath(library_location::deviceLibraryName());
    QLibrary sim(libraryFile);
    const dcsimReplayStatus_t status = loadSimulatedLibrary(sim, why);
    if (!status)
        return fail(inv, why);
    // The library reads the recording here, at its first call.
    char text[2048] = {};
    int32_t left = 0;
    const int32_t loaded = status(text, sizeof text, &left);
    if (loaded == ReplayUnusable)
        return fail(inv, QStringLiteral("%1: %2").arg(shownPath(recordingPath),
                                                      printable(QString::fromUtf8(text))));
    devices_handler handler(nullptr, libraryFile);

    event_wait wait;
    scaled_wait paced(wait, inv.isSet("real-time") ? 1 : kReplayPace);
    console_host host(inv.isSet("file") ? inv.value("file") : programUpdateFile(), inv.json(), nullptr,
                      &paced);
    host.library(handler);
    // What the reading noticed (a torn last line, a call without its ret),
    // before the run.
    if (loaded == ReplayInStep && text[0])
        host.note(QStringLiteral("%1: %2").arg(shownPath(recordingPath), printable(QString::fromUtf8(text))));
    watching_device device(&handler);
    upgrade_sequence run(host, device);
    const run_result result = run.run();
    const int code = reportReplay(status, host, handler, device, run, result, recordingPath);
    host.finish(result, code, false, inv.verbose());
    return code;
}

// The exits of a run, and the replay's own.
std::vector<exit_meaning> replayExits()
{
    std::vector<exit_meaning> exits = runExits();
    exits.erase(std::remove_if(exits.begin(), exits.end(),
                               [](const exit_meaning &e) {
                                   return e.code == ExitNotRecovered || e.code == kInterruptedBase;
                               }),
                exits.end());
    exits.push_back({ExitDiverged, QStringLiteral("diverged"),
                     tr("the run diverged from the recording (the first divergence is printed)")});
    exits.push_back({ExitRecordingEnds, QStringLiteral("recording_ended"),
                     tr("the run reached the end of a recording that was cut (where, is printed)")});
    return exits;
}

QString replayDetails()
{
    return paragraphs({
        "Runs the upgrade against the simulated device library beside hidfw, which answers every call from "
        "RECORDING, in virtual time (pauses and recorded event distances 1000 times shorter; --real-time keeps "
        "them). No device is touched: hidfw refuses any library but the simulated one, and reads that from the "
        "library file's export table before it loads it. FILE must be the recorded run's update.bin.",
        "The replay writes only the files --trace and --flash name (the library's trace of the replay, "
        "appended; the flash as the replayed run left it); the simulated library's variables (LIBDC_SIM_*) of "
        "the environment are not passed on to it.",
        "A recording made by hidfw upgrade ends with its look at the devices after a successful run, and "
        "replay makes it too; a recording made by the window ends with the run, and replay then leaves the "
        "look out. Recorded calls that this run does not make are named at the end. A call that is not the "
        "recording's next, or has other arguments, is a divergence: it and every later call answer 1.",
        "A recording that was cut (a call without its ret, or no unload at its end: the recorded program was "
        "killed or crashed, or the disk was full) is named when it is read; the replay runs up to where it "
        "ends, and the call there and every later call answer 1. The replay then ends; it never waits for a "
        "call that never returned.",
        "With exit codes 11 and 12 the run's own outcome is no verdict on the recorded device, and the last "
        "line says so.",
    });
}

const command_registrar replayReg(
    {"replay",
     "RECORDING",
     1,
     1,
     true,
     "Replays a recorded upgrade against the simulated device library.",
     "the recording cannot be replayed, or the library beside hidfw is missing or not the simulated one",
     json_form::Lines,
     {{"json", nullptr, "prints one JSON object per line"},
      {"file", "FILE", "the update.bin of the recorded run (default: update.bin beside hidfw)"},
      {"real-time", nullptr, "replays at the recorded pace, with the run's real pauses"},
      {"trace", "FILE", "appends the simulated library's trace of the replay to FILE"},
      {"flash", "FILE", "writes the flash as the replayed run left it to FILE"}},
     &runReplay,
     &replayDetails,
     &replayExits});

}  // namespace

}  // namespace hidfw
