// hidfw redact: a copy of a recording without what names the user's device
// and without what the device returned, which still replays.

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <map>

#include "commands.h"
#include "console_host.h"
#include "dc_protocol.h"
#include "file_report.h"
#include "hidfw_texts.h"
#include "recording_file.h"
#include "staged_file.h"
#include "upgrade/upgrade_file.h"
#include "upgrade/upgrade_sequence.h"

namespace hidfw {

namespace {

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

std::u16string upToTerminator(const std::u16string &field)
{
    return field.substr(0, field.find(u'\0'));
}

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
            l.detail().header().bytes = false;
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
                // In this order: each text's stand-in is numbered as met.
                // The program reads a path or aux up to its terminator, as
                // the calls then name it: the same text gets the same
                // stand-in, and what follows the terminator goes.
                const std::u16string path = texts.text(upToTerminator(e.path()));
                const std::u16string aux = texts.text(upToTerminator(e.aux()));
                // The library's own bytes of the entry (vendor and product
                // ids, and whatever else it puts there) go: the run never
                // reads them.
                e = recording::list_entry(id(e.id_text()), aux, path, {});
            }
        if (l.has_reply || l.has_block)
            l.detail().returned.clear();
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

int runRedact(const invocation &inv)
{
    const QString in = inv.arguments().at(0);
    const QString out = inv.arguments().at(1);
    // Never over an existing file, nor through a link: said before the
    // reading, and held at the end, when the copy is put in place.
    if (const QString refusal = linkRefusal(out); !refusal.isEmpty())
        return fail(inv, refusal);
    if (QFileInfo::exists(out))
        return fail(inv, tr("%1: exists; not replaced").arg(shownPath(out)),
                    tr("Name a file that does not exist yet."));
    QString why;
    std::optional<recording::parsed> rec = readRecording(in, why);
    if (!rec)
        return fail(inv, QStringLiteral("%1: %2").arg(shownPath(in), printable(why)));
    const QString updateFile = inv.isSet("file") ? inv.value("file") : programUpdateFile();
    const upgrade_file::loaded_file loaded = upgrade_file::loadForRun(updateFile);
    if (!loaded.result.accepted())
        return fail(inv, QStringLiteral("%1: %2").arg(shownPath(updateFile), fileRefusal(loaded.result)),
                    tr("Name the recorded run's update.bin with --file."));
    line_redactor redactor(loaded.file);
    // Written beside OUT and put in place only when whole: a full disk
    // leaves nothing behind.
    staged_file o(out);
    QString failure;
    const bool opened = o.open(failure);
    if (opened)
        writeRedacted(*rec, redactor, o);
    if (!opened || !o.commit(false, failure))
        return fail(inv, tr("%1: cannot be written: %2").arg(shownPath(out), printable(failure)));
    QTextStream wrote(stdout);
    setEncoding(wrote, text_kind::Human);
    wrote
        << tr("wrote %1: %2 device texts and %3 identification texts replaced, the device's replies and read "
              "blocks cleared, written blocks without their bytes")
               .arg(shownPath(out))
               .arg(redactor.textCount())
               .arg(redactor.idCount())
        << '\n';
    return ExitOk;
}

QString redactDetails()
{
    return paragraphs({
        "Writes a copy of RECORDING to OUT (never over an existing file, nor through a link) in which device "
        "paths and second texts are replaced, the same original by the same replacement everywhere, keeping "
        "their vendor, product and interface ids (so the bootloader marks), and in which identification texts "
        "are replaced unless they match FILE as a run would match them: then only the part the run matches "
        "stays (the whole text against a tag, else its first 14 bytes), never what follows it, such as a "
        "serial number.",
        "Device entries lose their reserved bytes, the device's replies and read blocks are cleared (every "
        "byte zero, the record's size kept), written blocks lose their bytes (their length and CRC-32 stay), "
        "and a load error its words. The copy replays with the same outcome. It is written beside OUT and put "
        "in place only when whole.",
    });
}

const command_registrar redactReg({"redact",
                                   "RECORDING OUT",
                                   2,
                                   2,
                                   true,
                                   "Writes a copy of a recording that names no device and holds nothing the "
                                   "device returned.",
                                   "the copy was not written (why is said)",
                                   json_form::None,
                                   {{"file", "FILE",
                                     "the update.bin of the recorded run (default: update.bin beside hidfw): "
                                     "identification texts it matches are kept"}},
                                   &runRedact,
                                   &redactDetails});

}  // namespace

}  // namespace hidfw
