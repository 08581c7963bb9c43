// hidfw info / hidfw pack: looking into update.bin and building one.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "commands.h"
#include "file_report.h"
#include "hidfw_texts.h"
#include "staged_file.h"
#include "upgrade/regular_file.h"
#include "upgrade/upgrade_file.h"

namespace hidfw {
namespace {

using namespace upgrade_file;

// JSON by hand: 64-bit integers stay exact, and every code unit outside
// printable ASCII is escaped, so an identification string with stray
// surrogates comes back unit for unit.
QString jsonString(const QString &s)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u == '"' || u == '\\')
            out += QLatin1Char('\\') + c;
        else if (u >= 0x20 && u < 0x7f)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('"');
}

// The bare JSON word, without quotes; passing it through jsonString would turn it into a string.
const QString kNull = QStringLiteral("null");

QString jsonBool(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// Pads to eight digits, so 255 gives 0x000000ff.
QString hex32(uint32_t v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

// Gathers all the facts first, then prints them as one JSON object or as aligned lines. Both forms
// return ExitOk only for an accepted file, so a script can go by the exit code alone.
int runInfo(const invocation &inv)
{
    const bool json = inv.json();
    // first() needs a non-empty list. There is no check here, so the command relies on FILE being
    // required before it is run.
    const QString path = inv.arguments().first();

    upgrade_image image{};
    const read_result result = readImage(path, image);
    // Being read and being accepted are separate: a file can be refused and still have its fields
    // shown. What comes out of the image is therefore guarded by this flag, and the verdict by
    // accepted().
    const bool read = result.imageRead();
    const ident_info info = read ? analyseIdent(image.identText()) : ident_info();
    const std::optional<uint32_t> crc = read ? payloadCrc(image) : std::nullopt;
    const bool haveCrc = crc.has_value();
    // The 0 only fills in for a missing CRC and could be mistaken for a real one, so each use of
    // crcValue is guarded by haveCrc.
    const uint32_t crcValue = crc.value_or(0);
    // The tool hands the check value on and never judges it: the device
    // does. A file whose value is not its payload's CRC-32 is accepted, and
    // a device that checks the CRC-32 refuses it after erasing.
    const QString warning =
        result.accepted() && haveCrc && crcValue != image.checkValue() ? tr(
            "The check value is not the CRC-32 of the payload. A device that checks the CRC-32, as the "
            "simulated one does, refuses this file after erasing its firmware, and the run then leaves the "
            "device in its bootloader.")
                                                                       : QString();

    QTextStream out(stdout);
    setEncoding(out, json ? text_kind::Json : text_kind::Human);
    if (json) {
        // The second column is finished JSON: numbers, true, false, null or text already quoted by
        // jsonString. Only the keys are quoted in the loop below, so a raw string put here would
        // break the object. Unknown values stay present as null, which keeps the set of keys the
        // same for every file.
        const QString fields[][2] = {
            {"valid", jsonBool(result.accepted())},
            {"reason", result.accepted() ? kNull : jsonString(reasonText(result))},
            {"size", result.file_size >= 0 ? QString::number(result.file_size) : kNull},
            {"image_code", read ? QString::number(image.imageCode()) : kNull},
            {"ident", read ? jsonString(image.identText()) : kNull},
            {"tag_matched", read ? jsonBool(info.tag_matched) : kNull},
            {"tag", info.tag_matched ? jsonString(info.tag) : kNull},
            {"version", info.tag_matched ? jsonString(info.version) : kNull},
            {"payload_size", read ? QString::number(image.payloadSize()) : kNull},
            {"check_value", read ? QString::number(image.checkValue()) : kNull},
            {"check_value_ok", haveCrc ? jsonBool(crcValue == image.checkValue()) : kNull},
            {"warning", warning.isEmpty() ? kNull : jsonString(warning)},
        };
        QStringList parts;
        for (const auto &f : fields)
            parts << jsonString(f[0]) + QStringLiteral(": ") + f[1];
        out << '{' << parts.join(QStringLiteral(", ")) << "}\n";
        return result.accepted() ? ExitOk : ExitFailed;
    }

    // One line a field, the labels in the current language, aligned.
    QList<std::pair<QString, QString>> lines;
    // A negative size means it is not known, and the line is left out; the JSON form gives null
    // for it.
    if (result.file_size >= 0)
        lines.append({tr("size:"), tr("%1 bytes").arg(result.file_size)});
    if (read) {
        lines.append({tr("image code:"), QString::number(image.imageCode())});
        lines.append({tr("ident:"), printable(image.identText())});
        lines.append({tr("tag:"), info.tag_matched ? info.tag : tr("none")});
        if (info.tag_matched)
            lines.append({tr("version:"), printable(info.version)});
        lines.append({tr("version label:"), printable(info.label)});
        lines.append({tr("payload size:"), tr("%1 bytes").arg(image.payloadSize())});
        // The stored value is shown in each case, followed by one remark: no CRC could be
        // computed, it matches, or it differs and the computed one is given.
        QString check = hex32(image.checkValue());
        if (!haveCrc)
            check += QLatin1Char(' ') + tr("(no CRC-32: payload size out of range)");
        else if (crcValue == image.checkValue())
            check += QLatin1Char(' ') + tr("(equals the CRC-32 of the payload)");
        else
            check += QLatin1Char(' ') + tr("(the CRC-32 of the payload is %1)").arg(hex32(crcValue));
        lines.append({tr("check value:"), check});
    }
    // The labels are translated, so the column width is measured and not fixed. In English the
    // longest label is "version label:" with 14 characters, so each label is padded to 15 and at
    // least one space precedes the value.
    int width = 0;
    for (const auto &l : lines)
        width = qMax(width, l.first.size());
    for (const auto &l : lines)
        out << l.first.leftJustified(width + 1) << l.second << '\n';
    // QTextStream buffers, so the fields are pushed out before error() speaks; otherwise the
    // refusal could appear ahead of them.
    out.flush();
    if (!result.accepted()) {
        error(QStringLiteral("%1: %2").arg(shownPath(path), fileRefusal(result)));
        error(tr("The tool refuses this file: use the update.bin made for the device."));
        return ExitFailed;
    }
    out << tr("accepted") << '\n';
    out.flush();
    // The warning leaves the exit code at ExitOk, since the tool itself accepts the file.
    if (!warning.isEmpty())
        error(warning);
    return ExitOk;
}

// The demo firmware of the build: the same bytes on every machine.
QByteArray demoFirmware(int size)
{
    // A 32-bit xorshift generator with a fixed seed; the low byte of each state is kept, and the
    // first one is 0x3a. The seed must not be 0, because that state repeats for ever and gives
    // only zero bytes. A shorter firmware is a prefix of a longer one.
    QByteArray data(size, '\0');
    uint32_t x = 0x2545f491u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}

// Why `output` may not be written, or empty when it may. An output is never
// replaced by surprise: not a symbolic link, not a device node or FIFO
// (which a rename would destroy), not an existing file without --force,
// never the firmware itself.
QString outputRefusal(const QString &output, const QString &firmwarePath, bool force)
{
    // Links are tested first because QFileInfo follows them: a dangling link would count as not
    // existing and pass as a free name.
    if (const QString link = linkRefusal(output); !link.isEmpty())
        return link;
    const QFileInfo out(output);
    if (!out.exists())
        return QString();
    if (!out.isFile())
        return tr("'%1' exists and is not a regular file; it is left as it is").arg(shownPath(output));
    // Canonical paths make different spellings of one file compare equal. The output exists at
    // this point, so its path is not empty and cannot match the empty one of a missing firmware.
    // This stands before the --force test, so --force cannot override it.
    if (!firmwarePath.isEmpty() && out.canonicalFilePath() == QFileInfo(firmwarePath).canonicalFilePath())
        return tr("'%1' is the firmware file itself; write the update file elsewhere").arg(shownPath(output));
    if (!force)
        return tr("'%1' exists; --force replaces it").arg(shownPath(output));
    return QString();
}

// Writes `bytes` beside `path` and puts them in place over it: a failed pack
// never leaves a half-written file, and a link planted at `path` after the
// checks is replaced, never written through.
bool writeInPlace(const QString &path, const QByteArray &bytes, QString &why)
{
    staged_file file(path);
    if (!file.open(why))
        return false;
    // The result of the write is not looked at here; success is what commit returns. Its true
    // allows replacing an existing file, which outputRefusal has ruled on beforehand, while redact
    // passes false.
    file.write(bytes.constData(), bytes.size());
    return file.commit(true, why);
}

// Checks the options, then the output path, then reads or generates the firmware and builds the
// image in memory. The output is touched only after packImage has answered Ok.
int runPack(const invocation &inv)
{
    const command_spec &pack = *inv.command;
    const QString firmwarePath = inv.value("firmware");
    const QString ident = inv.value("ident");
    const QString output = inv.value("output");
    const QString demoSize = inv.value("demo-firmware");
    if (firmwarePath.isEmpty() && demoSize.isEmpty())
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("--firmware")));
    if (!firmwarePath.isEmpty() && !demoSize.isEmpty())
        return usageError(pack, QStringLiteral("--firmware and --demo-firmware exclude each other"));
    // Tests whether the option was given, not whether it is empty: an empty identification string
    // goes on to packImage, whereas an empty --firmware counts as missing.
    if (!inv.isSet("ident"))
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("--ident")));
    if (output.isEmpty())
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("-o FILE")));

    // Asked before the firmware is read, so a refused output costs no further work.
    const QString refusal = outputRefusal(output, firmwarePath, inv.isSet("force"));
    if (!refusal.isEmpty()) {
        error(refusal);
        return ExitFailed;
    }

    QByteArray firmware;
    if (!demoSize.isEmpty()) {
        bool ok = false;
        const int n = demoSize.toInt(&ok);
        // toInt also fails on numbers too large for an int. Negative counts have to stop here,
        // before one is used as the size of an array.
        if (!ok || n < 0)
            return usageError(pack, QStringLiteral("--demo-firmware needs a byte count"));
        // One byte over the capacity is enough for packImage to answer FirmwareTooLarge, so a huge
        // N is cut there instead of being allocated. With the 65819 bytes the help gives, N =
        // 1000000 generates 65820; N = 0 ends as FirmwareEmpty.
        firmware = demoFirmware(qMin(n, upgrade_image::kPayloadCapacity + 1));
    } else {
        QFile raw;
        if (regular_file::openForReading(raw, firmwarePath) != regular_file::open_status::Ok) {
            error(tr("cannot read the firmware '%1': not a readable regular file")
                      .arg(shownPath(firmwarePath)));
            return ExitFailed;
        }
        // The same limit of one byte over: an oversized file is recognised without being read
        // whole, and is not silently cut to fit.
        firmware = raw.read(upgrade_image::kPayloadCapacity + 1);
        // A failing read can still return the bytes it got. Without this check a truncated
        // firmware would be packed as if it were complete.
        if (raw.error() != QFileDevice::NoError) {
            error(tr("cannot read the firmware '%1': %2")
                      .arg(shownPath(firmwarePath), printable(raw.errorString())));
            return ExitFailed;
        }
    }

    upgrade_image image{};
    switch (packImage(firmware, ident, image)) {
    case pack_status::FirmwareEmpty:
        error(tr("the firmware is empty; an empty image would only erase the device"));
        return ExitFailed;
    case pack_status::FirmwareTooLarge:
        error(tr("the firmware is over %1 bytes, more than update.bin holds")
                  .arg(upgrade_image::kPayloadCapacity));
        return ExitFailed;
    case pack_status::IdentTooLong:
        error(tr("the identification string is %1 UTF-16 units long; at most %2 fit")
                  .arg(ident.size())
                  .arg(kMaxIdentLength));
        return ExitFailed;
    case pack_status::Ok:
        break;
    }

    QString why;
    // The object's bytes are the file's contents, so the memory layout of upgrade_image is the
    // file format: a changed member or padding changes each file written.
    if (!writeInPlace(output, QByteArray(reinterpret_cast<const char *>(&image), sizeof image), why)) {
        error(tr("cannot write '%1': %2").arg(shownPath(output), printable(why)));
        return ExitFailed;
    }
    QTextStream wrote(stdout);
    setEncoding(wrote, text_kind::Human);
    wrote << tr("wrote %1: %2 payload bytes, CRC-32 %3")
                 .arg(shownPath(output))
                 .arg(firmware.size())
                 .arg(hex32(image.checkValue()))
          << '\n';
    return ExitOk;
}

const command_registrar info_registrar({
    "info",
    "FILE",
    1,
    1,
    true,
    "Shows what an update.bin holds and whether the tool accepts it.",
    "the tool refuses the file (why is said)",
    json_form::Object,
    {{"json", nullptr, "prints one JSON object"}},
    runInfo,
});

// The limits 65819 and 29 are written out here and again in the option texts below, while the
// error messages use kPayloadCapacity and kMaxIdentLength. A change of either constant has to be
// carried into these texts by hand.
QString packDetails()
{
    return paragraphs(
        {"Builds an update.bin FILE the tool accepts from the raw firmware RAW (1 to 65819 bytes) and the "
         "identification string TEXT (at most 29 UTF-16 units). An existing FILE is only replaced with "
         "--force, and never when it is RAW itself or not a regular file."});
}

// runPack looks the options up by their long names, such as "output" and "demo-firmware", so a
// name changed here must change there too.
const command_registrar pack_registrar({
    "pack",
    "",
    0,
    0,
    false,
    "Builds an update.bin from a raw firmware and an identification string.",
    "the update file was not made (why is said)",
    json_form::None,
    {
        {"firmware", "RAW", "the raw firmware (1 to 65819 bytes)", true},
        {"ident", "TEXT", "the identification string (at most 29 UTF-16 units)", true},
        {"o,output", "FILE", "the update file to write", true},
        {"force", nullptr, "replaces an existing update file"},
        // The build's own: the demo update.bin, from generated firmware.
        {"demo-firmware", "N", "generated firmware of N bytes", false, true},
    },
    runPack,
    packDetails,
});

}  // namespace
}  // namespace hidfw
