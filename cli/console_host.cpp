/*
 * Turns the events of an upgrade run into output, either as text for people or as one JSON object
 * per line. The run's calls leave their latest step, percentage and file verdict in members, and
 * finish() reads these back for the closing report, so it has to come last. On a terminal in text
 * mode a progress line is redrawn in place; whatever prints an ordinary line clears it first.
 * Waiting goes through a replaceable waiter, which lets a caller change the pace.
 */
#include "console_host.h"

#include <QJsonDocument>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// The Windows C runtime spells these two with an underscore; the aliases let the constructor use
// one spelling on all systems.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "i18n/lng.h"
#include "output.h"
#include "upgrade/upgrade_file.h"

namespace hidfw {

namespace {

QString plain(const QString &tableText)
{
    QString s = tableText;
    // Strips line ends in any mix, so a text ending in \r\n takes two passes. Spaces and inner
    // line breaks stay, and an empty text ends the loop at once.
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

}  // namespace

int exitFor(upgrade_outcome o)
{
    // A null entry means that the outcome is not in the failure table, which is read as success.
    const plan::failure_exit *f = plan::failureOf(o);
    return f ? f->exit_code : 0;
}

const char *outcomeName(upgrade_outcome o)
{
    const plan::failure_exit *f = plan::failureOf(o);
    return f ? f->name : "success";
}

const char *stateName(upgrade_check::device_state s)
{
    switch (s) {
    case upgrade_check::device_state::Back:
        return "application";
    case upgrade_check::device_state::InBootloader:
        return "bootloader";
    case upgrade_check::device_state::Missing:
        return "missing";
    case upgrade_check::device_state::Unknown:
        return "unknown";
    }
    // Reached only by a value outside the four enumerators, and keeps the function from ending
    // without a result.
    return "missing";
}

// The live line needs text mode, no device passed in, and a terminal on stdout, so pipes and JSON
// readers get no escape sequences. A waiter passed in is not owned and must outlive the host. A
// divisor of zero or less becomes 1, which keeps the division in waitMs() valid.
console_host::console_host(const QString &file, bool json, QIODevice *device, upgrade_waiter *waiter,
                           int time_divisor)
    : path(file), json(json), live(!json && !device && isatty(fileno(stdout))),
      wait(waiter ? waiter : &ownWait), divisor(time_divisor > 0 ? time_divisor : 1)
{
    if (device) {
        out.setDevice(device);
    } else {
        stdoutFile.open(stdout, QIODevice::WriteOnly);
        out.setDevice(&stdoutFile);
    }
}

void console_host::showKey(text_key key)
{
    // Step and key are kept because finish() repeats the last step shown in its JSON result.
    step = plain(lng::text(key));
    stepKey = QString::fromUtf16(key);
    if (json) {
        emitJson({{"event", "step"}, {"key", stepKey}, {"text", step}, {"percent", percent}});
    } else {
        clearLive();
        out << QString("%1%").arg(percent, 4) << "  " << step << '\n';
        out.flush();
    }
}

void console_host::mark(int p)
{
    // Stored in every mode: in plain text without a terminal nothing is printed now, and the next
    // step line carries the number.
    percent = p;
    if (json)
        emitJson({{"event", "progress"}, {"percent", p}});
    else if (live)
        drawLive(0, 0);
}

bool console_host::readUpgradeFile()
{
    const upgrade_file::read_result r = upgrade_file::readImage(path, image);
    reason = upgrade_file::reasonText(r);
    // The identification is taken from any image that could be read, even when the file is then
    // refused. If none was read, tag_matched and ident_text keep their former values.
    if (r.imageRead()) {
        const upgrade_file::ident_info id = upgrade_file::analyseIdent(image.identText());
        tag_matched = id.tag_matched ? 1 : 0;
        ident_text = id.tag_matched ? id.tag : image.identText();
    }
    return r.accepted();
}

void console_host::waitMs(int ms)
{
    // Integer division, so a pause shorter than the divisor becomes 0. Pauses that end up under
    // half a second are waited in one piece, without redrawing.
    ms /= divisor;
    if (!live || ms < 500) {
        wait->waitMs(ms);
        return;
    }
    // Redraw the live line a few times a second.
    for (int done = 0; done < ms;) {
        // The last slice is cut to what remains, so the slices add up to the pause exactly: 600 ms
        // is waited as 250, 250 and 100.
        const int slice = qMin(250, ms - done);
        wait->waitMs(slice);
        done += slice;
        drawLive(done, ms);
    }
}

void console_host::reportDevice(const upgrade_check::device_after &after)
{
    const bool back = after.state == upgrade_check::device_state::Back;
    if (json) {
        QJsonObject o{{"event", "device"}, {"recovered", back}, {"state", stateName(after.state)}};
        // A negative index means no listed device was matched, so the object then has no id_text.
        if (after.index >= 0)
            o.insert("id_text", after.id_text);
        emitJson(o);
        return;
    }
    clearLive();
    if (back)
        out << "The device is back in application mode: " << printable(after.id_text) << '\n';
    else if (after.state == upgrade_check::device_state::InBootloader)
        out << "The device did not recover: it is still in its bootloader. Run the upgrade again.\n";
    else if (after.state == upgrade_check::device_state::Unknown)
        out << "Cannot tell whether the upgraded device came back: no device listed now can be tied to "
               "this run.\n";
    else
        out << "The device did not come back. If it does not show up, run the upgrade again.\n";
    out.flush();
}

void console_host::finish(const run_result &result, int exitCode, bool interrupted, bool verbose)
{
    const upgrade_outcome o = result.outcome;
    // Stands before the split by mode, so a refused run gives this message with --json too.
    if (o == upgrade_outcome::AnotherRun)
        error(QStringLiteral("another upgrade is running on this machine (%1); no device was touched. "
                             "Try again when it has ended.")
                  .arg(holder.isEmpty() ? QStringLiteral("holder unknown") : holder));
    if (json) {
        // The exit code is the caller's and may differ from the outcome: a run that succeeded
        // after a Ctrl-C has outcome success, exit_code 130 and interrupted true.
        QJsonObject end{{"event", "result"},
                        {"outcome", outcomeName(o)},
                        {"exit_code", exitCode},
                        {"percent", percent},
                        {"key", stepKey},
                        {"text", step},
                        {"interrupted", interrupted}};
        if (o == upgrade_outcome::FileUnusable)
            end.insert("reason", reason);
        if (o == upgrade_outcome::AnotherRun)
            end.insert("holder", holder);
        // Each failed result carries this key, with null when the library gave no answer, so a
        // reader need not test for its presence.
        if (o != upgrade_outcome::Success)
            end.insert("library_result",
                       result.library_result ? QJsonValue(*result.library_result) : QJsonValue());
        emitJson(end);
    } else {
        clearLive();
        if (o == upgrade_outcome::FileUnusable && !reason.isEmpty())
            error(path + QStringLiteral(": ") + reason);
        if (verbose && o != upgrade_outcome::Success && result.library_result)
            error(QStringLiteral("the device library answered %1").arg(*result.library_result));
        out << (o == upgrade_outcome::Success ? "Upgrade succeeded." : "Upgrade failed.") << '\n';
    }
    out.flush();
}

void console_host::emitJson(const QJsonObject &o)
{
    // Compact form escapes line breaks inside strings, which keeps one object to one line; the
    // flush hands it to a reader at once.
    out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
    out.flush();
}

void console_host::drawLive(int done, int total)
{
    // Percent has to lie in 0 to 100 for both counts to fit the bar: 45 gives 45 * 30 / 100 = 13
    // marks and 17 dots.
    const int width = 30, filled = percent * width / 100;
    QString line =
        QString("\r[%1%2] %3%").arg(QString(filled, '#'), QString(width - filled, '.')).arg(percent, 3);
    if (total > 0)
        line += QString("  waiting %1/%2 s").arg(done / 1000.0, 0, 'f', 1).arg(total / 1000.0, 0, 'f', 1);
    // Erases to the end of the line, since a bar without the waiting part is shorter than the one
    // it may overwrite.
    out << line << "\x1b[K";
    out.flush();
    liveShown = true;
}

void console_host::clearLive()
{
    // Does nothing unless a bar is on screen. The flush is left to the caller, which writes more
    // text after it.
    if (liveShown) {
        out << "\r\x1b[K";
        liveShown = false;
    }
}

}  // namespace hidfw
