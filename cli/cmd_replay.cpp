// hidfw replay: an upgrade run against the simulated library replaying a
// recording, in virtual time; hidfw redact: a copy of a recording without
// the device paths and identification texts that name a user's device.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "commands.h"
#include "console_host.h"
#include "dc_api.h"
#include "device/devices_handler.h"
#include "device/host_process.h"
#include "device/library_check.h"
#include "device/library_location.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "i18n/ui_language.h"
#include "output.h"
#include "recording/recording_reader.h"
#include "scaled_wait.h"
#include "staged_file.h"
#include "upgrade/regular_file.h"
#include "upgrade/upgrade_check.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

// The run's pauses and the recorded event distances pass this many times
// faster: a 30-second upgrade replays in a few tens of milliseconds.
constexpr int kReplayPace = 1000;
constexpr int ExitDiverged = 11;
constexpr int ExitRecordingEnds = 12;

// A recording opened as a regular file, not too large; false with why.
bool openRecording(QFile &f, const QString &path, QString &why)
{
    if (regular_file::openForReading(f, path) != regular_file::open_status::Ok) {
        why = QStringLiteral("not found, or not a readable regular file");
        return false;
    }
    if (f.size() > qint64(recording::kMaxFileBytes)) {
        why = QStringLiteral("not a recording: too large");
        return false;
    }
    return true;
}

// The recording, read whole and checked; an error names why.
std::optional<recording::parsed> readRecording(const QString &path, QString &why)
{
    QFile f;
    if (!openRecording(f, path, why))
        return std::nullopt;
    // Read a chunk at a time: the file is never held whole beside its lines.
    recording::parsed rec;
    std::string error;
    const auto read = [&f](char *into, std::size_t room) {
        return std::ptrdiff_t(f.read(into, qint64(room)));  // -1 when it cannot
    };
    if (!recording::parse_recording(read, rec, error)) {
        why = QString::fromStdString(error);
        return std::nullopt;
    }
    return rec;
}

int runReplay(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("prints one JSON object per line"));
    const QCommandLineOption lang(QStringLiteral("lang"), QStringLiteral("the texts' language: en or zh"),
                                  QStringLiteral("en|zh"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("the update.bin of the recorded run (default: update.bin "
                                                 "beside hidfw)"),
                                  QStringLiteral("FILE"));
    const QCommandLineOption realTime(QStringLiteral("real-time"),
                                      QStringLiteral(
                                          "replays at the recorded pace, with the run's real pauses"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("appends the simulated library's trace of the replay to "
                                                  "FILE"),
                                   QStringLiteral("FILE"));
    const QCommandLineOption flash(QStringLiteral("flash"),
                                   QStringLiteral("writes the flash as the replayed run left it to FILE"),
                                   QStringLiteral("FILE"));
    if (const auto end =
            parseArguments(parser, "replay", args, {json, lang, file, realTime, trace, flash}, 1, 1))
        return *end;
    const QString recordingPath = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
    const QString language = parser.value(lang);
    if (parser.isSet(lang) && language != "en" && language != "zh")
        return usageError("replay", "--lang takes en or zh");
    lng::loadTables();
    lng::selector = language.isEmpty() ? lng::selectorForLangId(uilang::userUiLanguageId())
                    : language == "zh" ? lng::Chinese
                                       : lng::English;

    // Only opened here: the simulated library reads it, once.
    QString why;
    QFile recordingFile;
    if (!openRecording(recordingFile, recordingPath, why)) {
        error(QStringLiteral("%1: %2").arg(printable(recordingPath), printable(why)));
        return ExitFailed;
    }

    // The simulated library reads these at its first call. A replay writes
    // only where its own command line says: none of the variables of a run
    // that started it (an upgrade's trace, flash dump or state) goes on.
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QLatin1String("LIBDC_SIM_"), Qt::CaseInsensitive))
            qunsetenv(name.toLocal8Bit().constData());
    for (const auto &[option, variable] :
         {std::pair{&trace, "LIBDC_SIM_TRACE"}, std::pair{&flash, "LIBDC_SIM_FLASH"}}) {
        if (!parser.isSet(*option))
            continue;
        const QString path = QFileInfo(parser.value(*option)).absoluteFilePath();
        if (const QString refusal = linkRefusal(path); !refusal.isEmpty()) {
            error(refusal);
            return ExitFailed;
        }
        qputenv(variable, QFile::encodeName(path));
    }
    const int pace = parser.isSet(realTime) ? 1 : kReplayPace;
    qputenv("LIBDC_SIM_REPLAY", QFile::encodeName(recordingPath));
    qputenv("LIBDC_SIM_REPLAY_PACE", QByteArray::number(pace));

    // The library beside hidfw, by full path, and only the simulated one:
    // its file's export table must name the simulated library's own export
    // before it is loaded, since loading runs the library's code. No device
    // is touched, so the run takes neither the machine's run lock (a replay
    // that hangs in a recorded call blocks nobody's upgrade) nor the host.
    const QString libraryFile =
        QDir(host_process::programFolder()).filePath(library_location::deviceLibraryName());
    if (!QFileInfo::exists(libraryFile)) {
        error(lng::text(keys::LibraryMissing).trimmed());
        return ExitFailed;
    }
    QLibrary sim(libraryFile);
    dcsimReplayStatus_t status = nullptr;
    if (library_check::fileFindExport(libraryFile, kSimReplayStatusExport)
            == library_check::export_lookup::Found
        && sim.load())
        status = reinterpret_cast<dcsimReplayStatus_t>(sim.resolve(kSimReplayStatusExport));
    if (!status) {
        error(QStringLiteral("%1 is not the simulated device library; hidfw replay drives no other")
                  .arg(printable(libraryFile)));
        return ExitFailed;
    }
    // The library reads the recording here, at its first call.
    char text[2048] = {};
    int32_t left = 0;
    const int32_t loaded = status(text, sizeof text, &left);
    if (loaded == ReplayUnusable) {
        error(QStringLiteral("%1: %2").arg(printable(recordingPath), printable(QString::fromUtf8(text))));
        return ExitFailed;
    }
    devices_handler handler(nullptr, libraryFile);

    event_wait wait;
    scaled_wait paced(wait, pace);
    console_host host(parser.isSet(file) ? parser.value(file) : programUpdateFile(), parser.isSet(json),
                      nullptr, &paced);
    host.library(handler);
    // What the reading noticed (a torn last line, a call without its ret),
    // before the run.
    if (loaded == ReplayInStep && text[0])
        host.note(QStringLiteral("%1: %2").arg(printable(recordingPath), printable(QString::fromUtf8(text))));
    watching_device device(&handler);
    upgrade_sequence run(host, device);
    const run_result result = run.run();
    int code = plan::exitCodeOf(result.outcome);

    if (result.outcome == upgrade_outcome::Success && status(text, sizeof text, &left) == ReplayInStep) {
        // hidfw's own recordings go on with its look at the devices; the
        // window's end with the run.
        if (left > 0) {
            const upgrade_file::run_file &f = run.file();
            const device_list after = handler.devices();
            host.reportDevice(upgrade_check::judge(device.before, after, device.target_path, f.image,
                                                   f.ident_text, f.tag_matched));
        }
    }
    const int32_t after = status(text, sizeof text, &left);
    if (after == ReplayDiverged) {
        host.divergence(QString::fromUtf8(text));
        code = ExitDiverged;
    } else if (after == ReplayEnded) {
        host.recordingEnded(QString::fromUtf8(text));
        code = ExitRecordingEnds;
    } else if (left > 0) {
        host.note(QStringLiteral("the recording goes on with %1 more calls than this run made").arg(left));
    }
    host.finish(result, code, false, parser.isSet(QStringLiteral("verbose")));
    return code;
}

QString replayDetails()
{
    return QStringLiteral(
        "\nRuns the upgrade against the simulated device library beside hidfw, which answers\n"
        "every call from RECORDING, in virtual time (pauses and recorded event distances\n"
        "1000 times shorter; --real-time keeps them). No device is touched: hidfw refuses\n"
        "any library but the simulated one. FILE must be the recorded run's update.bin.\n"
        "The replay writes only the files --trace and --flash name (the library's trace of\n"
        "the replay, appended; the flash as the replayed run left it); the simulated\n"
        "library's variables (LIBDC_SIM_*) of the environment are not passed on to it.\n"
        "\n"
        "A recording made by hidfw upgrade ends with its look at the devices after a\n"
        "successful run, and replay makes it too; a recording made by the window ends with\n"
        "the run, and replay then leaves the look out. Recorded calls that this run does not\n"
        "make are named at the end. A call that is not the recording's next, or has other\n"
        "arguments, is a divergence: it and every later call answer 1.\n"
        "\n"
        "A recording that was cut (a call without its ret, or no unload at its end: the\n"
        "recorded program was killed or crashed, or the disk was full) is named when it is\n"
        "read; the replay runs up to where it ends, and the call there and every later call\n"
        "answer 1. The replay then ends; it never waits for a call that never returned.\n"
        "\nExit codes: those of hidfw upgrade (see hidfw upgrade --help), and\n"
        "  1  the recording cannot be replayed, or the library beside hidfw is missing or not the\n"
        "     simulated one (read from its file's export table; no other library is loaded)\n"
        "  11  the run diverged from the recording (the first divergence is printed)\n"
        "  12  the run reached the end of a recording that was cut (where, is printed)\n"
        "With 11 and 12 the run's own outcome is no verdict on the recorded device, and the\n"
        "last line says so.\n");
}

const command_registrar replayReg(
    {"replay",
     "RECORDING [--file FILE] [--lang en|zh] [--json] [--real-time] [--trace FILE] "
     "[--flash FILE]",
     "Replays a recorded upgrade against the simulated device library.", &runReplay, &replayDetails});

// ---------------------------------------------------------------- redact

const QRegularExpression kIdToken(QStringLiteral("(vid|pid|mi)_[0-9a-f]+"),
                                  QRegularExpression::CaseInsensitiveOption);

// A device text without what names the one device: the vendor, product and
// interface ids (and so the bootloader marks) stay, in their letter case.
class text_redactor
{
public:
    std::u16string text(const std::u16string &original)
    {
        if (original.empty())
            return original;
        // The bootloader's ids are the program's own texts.
        for (const char16_t *id : dc::kBootloaderIds)
            if (original == id)
                return original;
        const auto found = map.find(original);
        if (found != map.end())
            return found->second;
        const QString s = QString::fromStdU16String(original);
        QStringList tokens;
        for (auto it = kIdToken.globalMatch(s); it.hasNext();)
            tokens << it.next().captured(0);
        const QString n = QString::number(map.size() + 1);
        QString replaced;
        if (tokens.isEmpty())
            replaced = QStringLiteral("redacted-") + n;
        else if (s.startsWith(QLatin1String("\\\\?\\")))
            replaced = QStringLiteral("\\\\?\\hid#") + tokens.join('&') + QStringLiteral("#redacted&") + n
                       + QStringLiteral("#{00000000-0000-0000-0000-000000000000}");
        else
            replaced = QStringLiteral("HID\\") + tokens.join('&') + QStringLiteral("\\REDACTED&") + n;
        const std::u16string out = replaced.toStdU16String();
        map.emplace(original, out);
        return out;
    }
    int count() const { return int(map.size()); }

private:
    std::map<std::u16string, std::u16string> map;
};

// A redacted copy's line: nothing in it that the device returned or that
// names the device or its owner, and still the calls a replay compares.
class line_redactor
{
public:
    explicit line_redactor(const upgrade_file::run_file &f) : file(f) {}

    void redact(recording::line &l)
    {
        switch (l.kind) {
        case recording::line_kind::header:
            l.detail().bytes = false;
            break;
        case recording::line_kind::load:
            if (!l.ok)
                l.detail().error = u"(redacted)";
            break;
        case recording::line_kind::call: {
            recording::call_args call = l.call.unpack();
            for (auto &a : call.args) {
                if (a.second.k == recording::arg::kind::text)
                    a.second.text = texts.text(a.second.text);
                if (a.second.k == recording::arg::kind::area) {
                    a.second.block.has_bytes = false;
                    a.second.block.bytes.clear();
                }
            }
            l.call = recording::packed_call(call);
            break;
        }
        case recording::line_kind::ret:
            redactAnswer(l);
            break;
        default:
            break;
        }
    }
    int textCount() const { return texts.count(); }
    int idCount() const { return int(ids.size()); }

private:
    // What the device filled in: device texts replaced, the bytes of a
    // reply or a read block cleared (the record keeps its size, so the
    // replay still fills it).
    void redactAnswer(recording::line &l)
    {
        if (l.has_list)
            for (recording::list_entry &e : l.detail().list.entries) {
                e.path = texts.text(e.path);
                e.aux = texts.text(e.aux);
                e.id_text = id(e.id_text);
                // The library's own bytes of the entry (vendor and product
                // ids, and whatever else it puts there): the run never reads
                // them.
                e.reserved.clear();
            }
        if (l.has_reply)
            l.detail().reply.clear();
        if (l.has_block)
            l.detail().block.clear();
    }

    // A device of the file carries the firmware's text: the part the run
    // matches stays, and nothing after it (a serial number).
    std::string id(const std::string &id_text)
    {
        if (id_text.empty())
            return id_text;
        device_entry e{};
        std::memcpy(e.id_text, id_text.data(), std::min(id_text.size(), sizeof e.id_text - 1));
        if (selection::matchesFile(e, file.image, file.ident_text, file.tag_matched))
            return selection::matchedIdText(e, file.tag_matched);
        const QByteArray key = QByteArray::fromStdString(id_text);
        if (!ids.contains(key))
            ids.insert(key, "redacted-id-" + QByteArray::number(ids.size() + 1));
        return ids.value(key).toStdString();
    }

    const upgrade_file::run_file &file;
    text_redactor texts;
    QHash<QByteArray, QByteArray> ids;
};

// Every line of `rec`, redacted, into `out`, a megabyte at a time: no second
// copy of the recording in memory.
void writeRedacted(recording::parsed &rec, line_redactor &redactor, staged_file &out)
{
    std::string text;
    for (recording::line &l : rec.lines) {
        redactor.redact(l);
        text += recording::serialise(l);
        if (text.size() >= (std::size_t(1) << 20)) {
            out.write(text.data(), qint64(text.size()));
            text.clear();
            if (out.writeFailed())
                return;
        }
    }
    out.write(text.data(), qint64(text.size()));
}

int runRedact(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("the update.bin of the recorded run (default: update.bin "
                                                 "beside hidfw): identification texts it matches are kept"),
                                  QStringLiteral("FILE"));
    if (const auto end = parseArguments(parser, "redact", args, {file}, 2, 2))
        return *end;
    const QString in = parser.positionalArguments().at(0);
    const QString out = parser.positionalArguments().at(1);
    // Never over an existing file, nor through a link: said before the
    // reading, and held at the end, when the copy is put in place.
    if (const QString refusal = linkRefusal(out); !refusal.isEmpty()) {
        error(refusal);
        return ExitFailed;
    }
    if (QFileInfo::exists(out)) {
        error(QStringLiteral("%1: exists; not replaced").arg(printable(out)));
        return ExitFailed;
    }
    QString why;
    std::optional<recording::parsed> rec = readRecording(in, why);
    if (!rec) {
        error(QStringLiteral("%1: %2").arg(printable(in), printable(why)));
        return ExitFailed;
    }
    const upgrade_file::loaded_file loaded =
        upgrade_file::loadForRun(parser.isSet(file) ? parser.value(file) : programUpdateFile());
    if (!loaded.result.accepted()) {
        error(QStringLiteral("update.bin: %1").arg(upgrade_file::reasonText(loaded.result)));
        return ExitFailed;
    }
    line_redactor redactor(loaded.file);
    // Written beside OUT and put in place only when whole: a full disk
    // leaves nothing behind.
    staged_file o(out);
    QString failure;
    const bool opened = o.open(failure);
    if (opened)
        writeRedacted(*rec, redactor, o);
    if (!opened || !o.commit(false, failure)) {
        error(QStringLiteral("%1: cannot be written: %2").arg(printable(out), printable(failure)));
        return ExitFailed;
    }
    QTextStream wrote(stdout);
    setEncoding(wrote, text_kind::Human);
    wrote << "wrote " << printable(out) << ": " << redactor.textCount() << " device texts and "
          << redactor.idCount()
          << " identification texts replaced, the device's replies and read blocks cleared, written blocks "
             "without their bytes\n";
    return ExitOk;
}

QString redactDetails()
{
    return QStringLiteral(
        "\nWrites a copy of RECORDING to OUT (never over an existing file) in which device paths\n"
        "and second texts are replaced, the same original by the same replacement everywhere,\n"
        "keeping their vendor, product and interface ids (so the bootloader marks), and in\n"
        "which identification texts are replaced unless they match FILE as a run would match\n"
        "them: then only the part the run matches stays (the whole text against a tag, else\n"
        "its first 14 bytes), never what follows it, such as a serial number. Device entries\n"
        "lose their reserved bytes, the device's replies and read blocks are cleared (every\n"
        "byte zero, the record's size kept), written blocks lose their bytes (their length and\n"
        "CRC-32 stay), and a load error its words. The copy replays with the same outcome.\n"
        "It is written beside OUT and put in place only when whole.\n");
}

const command_registrar redactReg({"redact", "RECORDING OUT [--file FILE]",
                                   "Writes a copy of a recording without the texts that name the device.",
                                   &runRedact, &redactDetails});

}  // namespace

}  // namespace hidfw
