// hidfw upgrade: the window's upgrade run, headless, with the same pauses.

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "i18n/lng.h"
#include "commands.h"
#include "console.h"
#include "device/devices_handler.h"
#include "i18n/lng.h"
#include "i18n/ui_language.h"
#include "upgrade/event_wait.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

// Tests build a copy of hidfw whose pauses are shorter by this factor.
#ifdef HIDFW_TIME_DIVISOR
constexpr int kTimeDivisor = HIDFW_TIME_DIVISOR;
#else
constexpr int kTimeDivisor = 1;
#endif

// Exit codes of a run: one per failing stage.
enum upgrade_exit : int {
    ExitNoLibrary = 1,
    ExitFile = 3,
    ExitNoTarget = 4,
    ExitBootloader = 5,
    ExitErase = 6,
    ExitWrite = 7,
    ExitCheck = 8,
    ExitNotRecovered = 9,  // with --verify: the device did not come back
};

int exitFor(upgrade_outcome o)
{
    switch (o) {
    case upgrade_outcome::Success: return ExitOk;
    case upgrade_outcome::FileUnusable: return ExitFile;
    case upgrade_outcome::NoTarget: return ExitNoTarget;
    case upgrade_outcome::BootloaderNotFound: return ExitBootloader;
    case upgrade_outcome::EraseFailed: return ExitErase;
    case upgrade_outcome::WriteFailed: return ExitWrite;
    case upgrade_outcome::CheckFailed: return ExitCheck;
    }
    return ExitFailed;
}

const char *outcomeName(upgrade_outcome o)
{
    switch (o) {
    case upgrade_outcome::Success: return "success";
    case upgrade_outcome::FileUnusable: return "file";
    case upgrade_outcome::NoTarget: return "no-target";
    case upgrade_outcome::BootloaderNotFound: return "bootloader-not-found";
    case upgrade_outcome::EraseFailed: return "erase";
    case upgrade_outcome::WriteFailed: return "write";
    case upgrade_outcome::CheckFailed: return "check";
    }
    return "unknown";
}

const char *stateName(upgrade_check::device_state s)
{
    switch (s) {
    case upgrade_check::device_state::Back: return "application";
    case upgrade_check::device_state::InBootloader: return "bootloader";
    case upgrade_check::device_state::Missing: return "missing";
    }
    return "missing";
}

QString plain(const QString &tableText)
{
    QString s = tableText;
    while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QLatin1Char('\r')))
        s.chop(1);
    return s;
}

// Prints each step and milestone as it happens; on a terminal a live line
// shows the percentage and the time of the running pause.
class console_host : public upgrade_host
{
public:
    console_host(const QString &file, bool json)
        : path(file), json(json), live(!json && isatty(fileno(stdout))), out(stdout)
    {
    }

    upgrade_image image{};
    QString ident_text;
    int32_t tag_matched = 0;
    QString reason;

    void resetStatus() override { percent = 0; }
    void beginRun() override {}
    void showKey(text_key key) override
    {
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
    void mark(int p) override
    {
        percent = p;
        if (json)
            emitJson({{"event", "progress"}, {"percent", p}});
        else if (live)
            drawLive(0, 0);
    }
    void showFailure() override {}
    void showSuccess() override {}
    void setBar(int) override {}
    bool readUpgradeFile() override
    {
        const upgrade_file::read_result r = upgrade_file::readImage(path, image);
        reason = upgrade_file::reasonText(r);
        if (r.imageRead()) {
            const upgrade_file::ident_info id = upgrade_file::analyseIdent(image.identText());
            tag_matched = id.tag_matched ? 1 : 0;
            ident_text = id.tag_matched ? id.tag : image.identText();
        }
        return r.accepted();
    }
    void waitMs(int ms) override
    {
        ms /= kTimeDivisor;
        if (!live || ms < 500) {
            wait.waitMs(ms);
            return;
        }
        // Redraw the live line a few times a second.
        for (int done = 0; done < ms;) {
            const int slice = qMin(250, ms - done);
            wait.waitMs(slice);
            done += slice;
            drawLive(done, ms);
        }
    }

    void reportDevice(const upgrade_check::device_after &after)
    {
        const bool back = after.state == upgrade_check::device_state::Back;
        if (json) {
            QJsonObject o{{"event", "device"}, {"recovered", back}, {"state", stateName(after.state)}};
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
        else
            out << "The device did not come back. If it does not show up, run the upgrade again.\n";
        out.flush();
    }

    void finish(upgrade_outcome o, int exitCode, bool interrupted)
    {
        if (json) {
            QJsonObject end{{"event", "result"}, {"outcome", outcomeName(o)},
                            {"exit_code", exitCode}, {"percent", percent}, {"key", stepKey},
                            {"text", step}, {"interrupted", interrupted}};
            if (o == upgrade_outcome::FileUnusable)
                end.insert("reason", reason);
            emitJson(end);
        } else {
            clearLive();
            if (o == upgrade_outcome::FileUnusable && !reason.isEmpty())
                error(path + QStringLiteral(": ") + reason);
            out << (o == upgrade_outcome::Success ? "Upgrade succeeded." : "Upgrade failed.")
                << '\n';
        }
        out.flush();
    }

private:
    void emitJson(const QJsonObject &o)
    {
        out << QJsonDocument(o).toJson(QJsonDocument::Compact) << '\n';
        out.flush();
    }
    void drawLive(int done, int total)
    {
        const int width = 30, filled = percent * width / 100;
        QString line = QString("\r[%1%2] %3%").arg(QString(filled, '#'), QString(width - filled, '.'))
                           .arg(percent, 3);
        if (total > 0)
            line += QString("  waiting %1/%2 s").arg(done / 1000.0, 0, 'f', 1).arg(total / 1000.0, 0, 'f', 1);
        out << line << "\x1b[K";
        out.flush();
        liveShown = true;
    }
    void clearLive()
    {
        if (liveShown) {
            out << "\r\x1b[K";
            liveShown = false;
        }
    }

    QString path;
    bool json;
    bool live;
    bool liveShown = false;
    QTextStream out;
    event_wait wait;
    int percent = 0;
    QString step, stepKey;
};

// The device operations of a run; the switch into the bootloader makes any
// interruption from then on wait for the run's end.
class guarded_device : public handler_device
{
public:
    using handler_device::handler_device;
    void reset(const char16_t *device, const char16_t *second) override
    {
        console::deferInterruptions(
            "hidfw: interrupted: the upgrade goes on to its end first, to keep the device usable\n");
        target_path = device ? std::u16string(device) : std::u16string();
        handler_device::reset(device, second);
    }
    // The path of the device that was switched, as it was listed before.
    std::u16string target_path;
};

int runUpgrade(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("prints one JSON object per line"));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("the texts' language: en or zh"),
                                  QStringLiteral("en|zh"));
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("fails (exit 9) when the device does not come back "
                                                   "in application mode"));
    if (const auto end = parseArguments(parser, "upgrade", args, {json, lang, verify}, 1, 1))
        return *end;
    const QString file = parser.positionalArguments().first();
    const QString language = parser.value(lang);
    if (parser.isSet(lang) && language != "en" && language != "zh")
        return usageError("upgrade", "--lang takes en or zh");

    lng::loadTables();
    lng::selector = language.isEmpty() ? lng::selectorForLangId(uilang::userUiLanguageId())
                    : language == "zh" ? lng::Chinese
                                       : lng::English;

    devices_handler handler;
    if (!handler.isLoaded()) {
        error(plain(lng::text(u"20003")));
        return ExitNoLibrary;
    }

    console_host host(file, parser.isSet(json));
    guarded_device device(&handler);
    const char16_t *boot_id = nullptr;
    upgrade_sequence run(host, device,
                         {host.image, host.ident_text, host.tag_matched, kBootloaderIds, boot_id});
    const upgrade_outcome outcome = run.run();
    int code = exitFor(outcome);
    if (outcome == upgrade_outcome::Success) {
        // The device has had its time to restart: is it back?
        const upgrade_check::device_after after = upgrade_check::judge(
            handler.devices(), device.target_path, host.image, host.ident_text, host.tag_matched);
        host.reportDevice(after);
        if (parser.isSet(verify) && after.state != upgrade_check::device_state::Back)
            code = ExitNotRecovered;
    }
    if (const int sig = console::pendingInterruption())
        code = console::exitCodeFor(sig);
    host.finish(outcome, code, console::pendingInterruption() != 0);
    return code;
}

const command_registrar reg({"upgrade", "FILE [--lang en|zh] [--json] [--verify]",
                             "Upgrades the attached device with FILE, as the window's button does.\n"
                             "Exit codes: 0 success, 1 no device library, 2 usage, 3 file refused, "
                             "4 no target device, 5 bootloader not found, 6 erase, 7 write, 8 check failed, "
                             "9 (with --verify) the device did not come back in application mode;\n"
                             "128 + the signal number when interrupted after the switch into the "
                             "bootloader (130 for Ctrl-C): the run was taken to its end first.",
                             &runUpgrade});

}  // namespace

}  // namespace hidfw
