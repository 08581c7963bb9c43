/*
 * Turns the callbacks of an upgrade run into readable lines or JSON objects, one per line, and
 * words what a failed run should do next. The run reports through showKey(), mark() and waitMs(),
 * which keep the latest step and percent; readUpgradeFile() keeps why a file was refused. finish()
 * builds the closing output from that kept state, so it has to come last. Two public fields, the
 * lock holder and where the device was left, are read here but not set, so the caller fills them
 * in before finish(). The remaining functions word a lock refusal and compare device listings
 * around the run.
 */
#include "console_host.h"

#include <QDir>
#include <QJsonDocument>

#include <cstdio>

#include "device/devices_handler.h"
#include "device/record_texts.h"
#include "file_report.h"
#include "hidfw_texts.h"
#include "host/host_process.h"
#include "i18n/lng.h"
#include "library_report.h"
#include "output.h"
#include "upgrade/upgrade_file.h"

namespace hidfw {

namespace {

// No update.bin in any of the places (%1, in order), and the one in the
// working directory, which is never taken.
constexpr char kNotFound[] = "no update.bin found; looked for %1, in this order";
constexpr char kWorkingDirectoryFile[] =
    "the update.bin in the working directory is never taken; to use it, name it: hidfw upgrade ./update.bin";

// Strips every trailing line feed and carriage return, in whatever order they come: "Erase\r\n"
// loses "\n", then "\r". showKey() adds its own line end, so a break left in the table's text
// would split the step's line.
QString plain(const QString &tableText)
{
    QString s = tableText;
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

// Who holds the run lock, as far as is known: "pid 4242, hidfw, user ann",
// and for a process that did not name itself what the system tells.
QString holderDetails(const lock_holder &h)
{
    QStringList parts;
    const QString known = h.text();
    // The details pass through printable() because they describe another process, and any local
    // process can hold the lock.
    parts << (known.isEmpty() ? tr("pid and user unknown") : printable(known));
    if (h.stopped)
        parts << tr("stopped");
    if (h.silent)
        parts << tr("no answer");
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QString lockRefusal(const lock_holder &h)
{
    // A run of this tool, by its words or by what the system shows of the
    // process. Stopped, it may be part-way through writing a device: it is
    // to be resumed, never ended.
    const bool upgrade = h.identified || h.runs_tool;
    // The pid must be positive because the message hands it to kill -CONT, where 0 or a negative
    // number would address a process group instead of one process. A stopped upgrade without a
    // known pid gets the next message, whose details still say "stopped".
    if (upgrade && h.stopped && h.pid > 0)
        return tr("an upgrade that is stopped holds the machine's upgrade lock (%1); no device was touched. It "
                  "may be part-way through writing a device: resume it (fg in its terminal, or kill -CONT %2) "
                  "and let it end; do not end it.")
            .arg(holderDetails(h), QString::number(h.pid));
    if (upgrade)
        return tr("another upgrade is running on this machine (%1); no device was touched. Try again when it "
                  "has ended.")
            .arg(holderDetails(h));
    // Any local process can take the lock's name; the run is refused all
    // the same, and says what is known of that process.
    return tr("the machine's upgrade lock is held by a process that did not identify itself as an upgrade "
              "(%1); no device was touched. If no upgrade is running, find that process and end it, or ask an "
              "administrator to.")
        .arg(holderDetails(h));
}

QString programUpdateFile()
{
    // value(0) yields an empty string when the search lists no places, where indexing would be out
    // of range.
    const upgrade_file::file_search search = upgrade_file::findUpdateFile();
    return search.taken.isEmpty() ? search.places.value(0) : search.taken;
}

void watching_device::reset(const char16_t *device, const char16_t *second)
{
    // Kept here for leftDevice(), which compares it with a later listing; a null device becomes an
    // empty path, since a std::u16string cannot be built from a null pointer.
    target_path = device ? std::u16string(device) : std::u16string();
    library_device::reset(device, second);
}

device_list watching_device::devices()
{
    device_list list = library_device::devices();
    // Only the first listing is kept, so later calls, made when the device may have switched or
    // vanished, leave `before` untouched. reset() does not clear the flag either.
    if (!listed) {
        before = list;
        listed = true;
    }
    return list;
}

console_host_left leftDevice(const device_list &now, const std::u16string &target)
{
    // The whole list is searched for a bootloader before paths are compared, so a bootloader
    // device at index 1 wins over the target's path at index 0. It need not carry the target's
    // path to count. A target still listed under its old path, with no bootloader about, gives
    // Unknown, which adds no advice of its own.
    const int count = record_texts::entryCount(now);
    for (int i = 0; i < count; ++i)
        if (selection::inBootloader(now.entries[i]))
            return console_host_left::InBootloader;
    for (int i = 0; i < count; ++i)
        if (record_texts::pathText(now.entries[i]) == target)
            return console_host_left::Unknown;
    return console_host_left::NotListed;
}

void reportHostAwake(const system_host_awake &awake)
{
    // Only reports: the run goes on in each case, and a held inhibitor is as silent as a machine
    // that offers none.
    switch (awake.inhibitorState()) {
    case system_host_awake::inhibitor::NoAnswer:
        error(tr("no sleep inhibitor: the system bus did not answer within %1 s; the machine may sleep or "
                 "shut down during the run")
                  .arg(system_host_awake::kBusTimeoutMs / 1000));
        break;
    case system_host_awake::inhibitor::Refused:
        error(tr("no sleep inhibitor: the system bus or logind refused one; the machine may sleep or shut "
                 "down during the run"));
        break;
    case system_host_awake::inhibitor::Held:
    case system_host_awake::inhibitor::NotOffered:
        break;
    }
}

// `waiter` and `device` are borrowed, not owned, and must outlive this object. Taking ownWait's
// address is fine in the initializer list, as the object keeps its own event_wait either way.
console_host::console_host(const QString &file, bool json, QIODevice *device, upgrade_waiter *waiter)
    : path(file), json(json), wait(waiter ? waiter : &ownWait)
{
    if (device) {
        out.setDevice(device);
    } else {
        // The stream keeps only a pointer to its device, so the file is a member rather than a
        // local. It is declared before `out` and thus destroyed after it, which lets the stream's
        // last flush still reach an open file. Closing a QFile opened on a FILE* leaves stdout
        // itself open.
        stdoutFile.open(stdout, QIODevice::WriteOnly);
        out.setDevice(&stdoutFile);
    }
    // The live line goes to stdout alone, where it is a terminal or a console.
    const output_route route = setEncoding(out, json     ? text_kind::Json
                                                : device ? text_kind::Human
                                                         : text_kind::Live);
    live = route.live != line_clearing::None;
    line.setClearing(route.live);
}

void console_host::showKey(text_key key)
{
    step = plain(lng::text(key));
    // The key is the untranslated text, so a JSON reader can match on it whatever language `step`
    // is shown in.
    stepKey = QString::fromUtf16(key);
    if (json) {
        emitJson({{"event", "step"}, {"key", stepKey}, {"text", step}, {"percent", percent}});
    } else {
        // The live line shares this stream, so it has to go before a full line is written, or the
        // step would land on its remains. The percent is padded to four places: 5 gives "   5%"
        // and 100 gives " 100%".
        line.clear();
        out << QString("%1%").arg(percent, 4) << "  " << step << '\n';
        out.flush();
    }
}

void console_host::mark(int p)
{
    // Remembered in every mode: plain text without a live line prints nothing here, and the number
    // first shows with the next step.
    percent = p;
    if (json)
        emitJson({{"event", "progress"}, {"percent", p}});
    else if (live)
        line.draw(percent);
}

std::optional<upgrade_file::run_file> console_host::readUpgradeFile()
{
    const upgrade_file::loaded_file loaded = upgrade_file::loadForRun(path);
    // Two wordings of the refusal are kept: `reason` goes into the JSON result, fileRefusalText
    // into the sentence failureAdvice() builds.
    reason = upgrade_file::reasonText(loaded.result);
    fileRefusalText = fileRefusal(loaded.result);
    if (loaded.result.status == upgrade_file::read_status::NotFound) {
        // Missing from every place the default file is looked for: those
        // places are what the user needs to hear, not the first of them.
        const upgrade_file::file_search search = upgrade_file::findUpdateFile();
        // A path outside the default places was chosen by the user, so it keeps the plain refusal.
        // A non-empty `looked` is also what makes failureAdvice() list the places instead of
        // naming one file.
        if (search.places.contains(path)) {
            for (const QString &place : search.places)
                looked << QDir::toNativeSeparators(place);
            working_directory_holds = upgrade_file::workingDirectoryHoldsOne();
            reason = QString::fromLatin1(kNotFound).arg(looked.join(QStringLiteral(", ")));
            if (working_directory_holds)
                reason += QStringLiteral("; ") + QLatin1String(kWorkingDirectoryFile);
        }
    }
    // No file is handed back unless it was accepted; by now the reasons are stored for finish().
    if (!loaded.result.accepted())
        return std::nullopt;
    return loaded.file;
}

void console_host::waitMs(int ms)
{
    // Without a live line, or for less than half a second, there is nothing worth redrawing and
    // one wait covers the pause.
    if (!live || ms < 500) {
        wait->waitMs(ms);
        return;
    }
    // Redraw the live line a few times a second, with the time left.
    line.draw(percent, 0, ms);
    // The smaller of 250 and the rest keeps the last slice from overshooting: 600 ms passes as
    // 250, 250 and 100, with redraws at 250, 500 and 600. `done` adds up the time asked for, not
    // time measured, so slow waits or redraws lengthen the pause.
    for (int done = 0; done < ms;) {
        const int slice = qMin(250, ms - done);
        wait->waitMs(slice);
        done += slice;
        line.draw(percent, done, ms);
    }
}

void console_host::library(const devices_handler &handler)
{
    if (json) {
        emitJson({{"event", "library"},
                  {"kind", library_kind::nameOf(handler.libraryKind())},
                  {"file", QDir::toNativeSeparators(handler.libraryFile())}});
        return;
    }
    // An empty note means there is nothing to warn about, and text mode then stays silent.
    const QString simulated = simulatedLibraryNote(handler);
    if (!simulated.isEmpty())
        error(simulated);
}

void console_host::reportDevice(const upgrade_check::device_after &after)
{
    const bool back = after.state == upgrade_check::device_state::Back;
    if (json) {
        QJsonObject o{{"event", "device"},
                      {"recovered", back},
                      {"state", upgrade_check::stateName(after.state)}};
        // A negative index means no listed entry stands behind this state, so the JSON object
        // omits id_text instead of giving an empty one.
        if (after.index >= 0)
            o.insert("id_text", after.id_text);
        emitJson(o);
        return;
    }
    line.clear();
    if (back)
        out << tr("The device is back in application mode: %1").arg(printable(after.id_text)) << '\n';
    else if (after.state == upgrade_check::device_state::InBootloader)
        out << tr("The device did not recover: it is still in its bootloader. Run the upgrade again.")
            << '\n';
    else if (after.state == upgrade_check::device_state::Unknown)
        out << tr("Cannot tell whether the upgraded device came back: no device listed now can be tied to "
                  "this run.")
            << '\n';
    else
        out << tr("The device did not come back. If it does not show up, run the upgrade again.") << '\n';
    out.flush();
}

void console_host::divergence(const QString &text)
{
    // The outcome "diverged" and the event name "divergence" differ on purpose of use: finish()
    // compares against the first, while the second only labels the JSON line. The sentence gets
    // the printable form, the JSON event the text as it came.
    stopReplay(QStringLiteral("diverged"), QStringLiteral("divergence"),
               tr("The run diverged from the recording: %1").arg(printable(text)), text);
}

void console_host::recordingEnded(const QString &text)
{
    stopReplay(QStringLiteral("recording_ended"), QStringLiteral("recording_ended"),
               tr("The recording ends here: %1").arg(printable(text)), text);
}

void console_host::stopReplay(const QString &outcome, const QString &event, const QString &sentence,
                              const QString &text)
{
    // Set before anything is written and in both modes: once it is non-empty, finish() drops the
    // failure advice and gives no verdict on the upgrade.
    replayStopped = outcome;
    if (json) {
        emitJson({{"event", event}, {"text", text}});
        return;
    }
    line.clear();
    out << sentence << '\n';
    out.flush();
}

void console_host::note(const QString &text)
{
    if (json) {
        emitJson({{"event", "note"}, {"text", text}});
        return;
    }
    line.clear();
    out << printable(text) << '\n';
    out.flush();
}

// Returns what happened and what to do next, in that order; finish() prints each only when it is
// not empty. Reads `looked`, fileRefusalText and `left`, so it is meaningful only after those are
// filled in.
std::pair<QString, QString> console_host::failureAdvice(upgrade_outcome outcome) const
{
    // Where a run that failed after the switch left the device.
    const QString again = tr("Run the upgrade again: a device in its bootloader is taken first.");
    // This local hides the member of the same name, hence this->left below. It stays empty for
    // Unknown, and the cases after the switch then fall back to their general advice. An erase
    // failure with the device unlisted says to plug it in; with Unknown it says to run again.
    QString left;
    if (this->left == left_device::InBootloader)
        left = tr("The device is in its bootloader now, without working firmware. %1").arg(again);
    else if (this->left == left_device::NotListed)
        left =
            tr("The device is no longer listed: it may have been unplugged during the run. Plug it in again "
               "and run the upgrade again.");
    switch (outcome) {
    // Neither needs advice here: a success has none, and finish() reports another run through
    // lockRefusal().
    case upgrade_outcome::Success:
    case upgrade_outcome::AnotherRun:
        return {};
    case upgrade_outcome::FileUnusable:
        if (!looked.isEmpty())
            return {tr(kNotFound).arg(looked.join(QStringLiteral(", "))),
                    working_directory_holds ? tr(kWorkingDirectoryFile)
                                            : tr("Put the update.bin made for this device in one of those "
                                                 "places.")};
        return {
            QStringLiteral("%1: %2").arg(shownPath(path), fileRefusalText),
            tr("Put the update.bin made for this device in its place; hidfw info FILE says whether the tool "
               "accepts a file.")};
    case upgrade_outcome::NoTarget:
        return {
            tr("No attached device carries the file's identification, and none is in its bootloader; "
               "nothing was touched."),
            tr("Plug the device in (hidfw devices lists what is attached), or use the update.bin made for "
               "it.")};
    case upgrade_outcome::BootloaderNotFound:
        return {tr("The device was told to switch into its bootloader, but no bootloader device appeared."),
                !left.isEmpty() ? left
                                : tr("Unplug the device, plug it in again and run the upgrade again.")};
    case upgrade_outcome::EraseFailed:
        return {tr("The device could not erase its firmware."), !left.isEmpty() ? left : again};
    case upgrade_outcome::WriteFailed:
        return {tr("The device did not take a block of the firmware."), !left.isEmpty() ? left : again};
    case upgrade_outcome::CheckFailed:
        return {
            tr("The device refused the written firmware: its check of the file's length and check value "
               "failed."),
            (!left.isEmpty() ? left : again) + QLatin1Char(' ')
                + tr("If it fails again, the file is at fault: hidfw info FILE says whether its check value "
                     "is its payload's CRC-32.")};
    }
    return {};
}

void console_host::finish(const run_result &result, int exitCode, bool interrupted, bool verbose)
{
    const upgrade_outcome o = result.outcome;
    // A stopped replay says nothing about a real device, so both sentences stay empty and neither
    // the text nor the JSON next_step appears.
    const auto [what, next] = replayStopped.isEmpty() ? failureAdvice(o) : std::pair<QString, QString>();
    // Said in JSON mode too, through error() rather than `out`, so the JSON lines stay free of
    // prose.
    if (o == upgrade_outcome::AnotherRun)
        error(lockRefusal(holder));
    if (json) {
        // A replay that stopped following its recording has no outcome of
        // the upgrade; the run's own is kept beside.
        QJsonObject end{{"event", "result"},
                        {"outcome",
                         replayStopped.isEmpty() ? QString::fromLatin1(plan::nameOf(o)) : replayStopped},
                        {"exit_code", exitCode},
                        {"percent", percent},
                        {"key", stepKey},
                        {"text", step},
                        {"interrupted", interrupted}};
        if (o == upgrade_outcome::FileUnusable)
            end.insert("reason", reason);
        if (!next.isEmpty())
            end.insert("next_step", next);
        if (o == upgrade_outcome::AnotherRun) {
            end.insert("holder", holderDetails(holder));
            end.insert("holder_identified", holder.identified);
        }
        if (!replayStopped.isEmpty())
            end.insert("run_outcome", plan::nameOf(o));
        // On anything but success the key is present even without an answer from the library, as
        // null, so a reader can tell "no answer" from a result code.
        if (o != upgrade_outcome::Success)
            end.insert("library_result",
                       result.library_result ? QJsonValue(*result.library_result) : QJsonValue());
        emitJson(end);
    } else {
        line.clear();
        if (!what.isEmpty())
            error(what);
        if (!next.isEmpty())
            error(next);
        if (verbose && o != upgrade_outcome::Success && result.library_result)
            error(tr("the device library answered %1").arg(*result.library_result));
        // Any other non-empty value comes from recordingEnded(), the only other caller of
        // stopReplay().
        if (replayStopped == QLatin1String("diverged"))
            out << tr("No verdict on the upgrade: the run diverged from the recording.") << '\n';
        else if (!replayStopped.isEmpty())
            out << tr("No verdict on the upgrade: the recording ends before the run does.") << '\n';
        else
            out << tr(o == upgrade_outcome::Success ? "Upgrade succeeded." : "Upgrade failed.") << '\n';
    }
    out.flush();
}

void console_host::emitJson(const QJsonObject &o)
{
    // Flushed per object, so a program reading through a pipe gets each event as it happens rather
    // than when a buffer fills.
    out << jsonLine(o) << '\n';
    out.flush();
}

}  // namespace hidfw
