// hidfw info / hidfw pack: looking into update.bin and building one.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <optional>

#include "commands.h"
#include "file_report.h"
#include "hidfw_texts.h"
#include "host/regular_file.h"
#include "staged_file.h"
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

const QString kNull = QStringLiteral("null");

QString jsonBool(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString hex32(uint32_t v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

// What info says of a file: read and judged once, shown as JSON or as lines.
struct file_facts
{
    read_result result;
    upgrade_image image{};
    bool read = false;
    ident_info info;
    std::optional<uint32_t> crc;
    QString warning;
};

file_facts examine(const QString &path)
{
    file_facts f;
    f.result = readImage(path, f.image);
    f.read = f.result.imageRead();
    if (f.read) {
        f.info = analyseIdent(f.image.identText());
        f.crc = payloadCrc(f.image);
    }
    // The tool hands the check value on and never judges it: the device
    // does. A file whose value is not its payload's CRC-32 is accepted, and
    // a device that checks the CRC-32 refuses it after erasing.
    if (f.result.accepted() && f.crc && *f.crc != f.image.checkValue())
        f.warning =
            tr("The check value is not the CRC-32 of the payload. A device that checks the CRC-32, as "
               "the simulated one does, refuses this file after erasing its firmware, and the run "
               "then leaves the device in its bootloader.");
    return f;
}

void printJson(QTextStream &out, const file_facts &f)
{
    const bool read = f.read;
    const QString fields[][2] = {
        {"valid", jsonBool(f.result.accepted())},
        {"reason", f.result.accepted() ? kNull : jsonString(reasonText(f.result))},
        {"size", f.result.file_size >= 0 ? QString::number(f.result.file_size) : kNull},
        {"image_code", read ? QString::number(f.image.imageCode()) : kNull},
        {"ident", read ? jsonString(f.image.identText()) : kNull},
        {"tag_matched", read ? jsonBool(f.info.tag_matched) : kNull},
        {"tag", f.info.tag_matched ? jsonString(f.info.tag) : kNull},
        {"version", f.info.tag_matched ? jsonString(f.info.version) : kNull},
        {"payload_size", read ? QString::number(f.image.payloadSize()) : kNull},
        {"check_value", read ? QString::number(f.image.checkValue()) : kNull},
        {"check_value_ok", f.crc ? jsonBool(*f.crc == f.image.checkValue()) : kNull},
        {"warning", f.warning.isEmpty() ? kNull : jsonString(f.warning)},
    };
    QStringList parts;
    for (const auto &field : fields)
        parts << jsonString(field[0]) + QStringLiteral(": ") + field[1];
    out << '{' << parts.join(QStringLiteral(", ")) << "}\n";
}

// One line a field, the labels in the current language, aligned.
void printLines(QTextStream &out, const file_facts &f)
{
    QList<std::pair<QString, QString>> lines;
    if (f.result.file_size >= 0)
        lines.append({tr("size:"), tr("%1 bytes").arg(f.result.file_size)});
    if (f.read) {
        lines.append({tr("image code:"), QString::number(f.image.imageCode())});
        lines.append({tr("ident:"), printable(f.image.identText())});
        lines.append({tr("tag:"), f.info.tag_matched ? f.info.tag : tr("none")});
        if (f.info.tag_matched)
            lines.append({tr("version:"), printable(f.info.version)});
        lines.append({tr("version label:"), printable(f.info.label)});
        lines.append({tr("payload size:"), tr("%1 bytes").arg(f.image.payloadSize())});
        QString check = hex32(f.image.checkValue());
        if (!f.crc)
            check += QLatin1Char(' ') + tr("(no CRC-32: payload size out of range)");
        else if (*f.crc == f.image.checkValue())
            check += QLatin1Char(' ') + tr("(equals the CRC-32 of the payload)");
        else
            check += QLatin1Char(' ') + tr("(the CRC-32 of the payload is %1)").arg(hex32(*f.crc));
        lines.append({tr("check value:"), check});
    }
    int width = 0;
    for (const auto &l : lines)
        width = qMax(width, l.first.size());
    for (const auto &l : lines)
        out << l.first.leftJustified(width + 1) << l.second << '\n';
    out.flush();
}

int runInfo(const invocation &inv)
{
    const QString path = inv.arguments().first();
    const file_facts f = examine(path);
    QTextStream out(stdout);
    setEncoding(out, inv.json() ? text_kind::Json : text_kind::Human);
    if (inv.json()) {
        printJson(out, f);
        return f.result.accepted() ? ExitOk : ExitFailed;
    }
    printLines(out, f);
    if (!f.result.accepted()) {
        error(QStringLiteral("%1: %2").arg(shownPath(path), fileRefusal(f.result)));
        error(tr("The tool refuses this file: use the update.bin made for the device."));
        return ExitFailed;
    }
    out << tr("accepted") << '\n';
    out.flush();
    if (!f.warning.isEmpty())
        error(f.warning);
    return ExitOk;
}

// The demo firmware of the build: the same bytes on every machine.
QByteArray demoFirmware(int size)
{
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
    if (const QString link = linkRefusal(output); !link.isEmpty())
        return link;
    const QFileInfo out(output);
    if (!out.exists())
        return QString();
    if (!out.isFile())
        return tr("'%1' exists and is not a regular file; it is left as it is").arg(shownPath(output));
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
    file.write(bytes.constData(), bytes.size());
    return file.commit(true, why);
}

// What is wrong with pack's command line, if anything: its usage error's exit.
std::optional<int> packUsageError(const invocation &inv)
{
    const command_spec &pack = *inv.command;
    const bool firmware = !inv.value("firmware").isEmpty(), demo = !inv.value("demo-firmware").isEmpty();
    if (!firmware && !demo)
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("--firmware")));
    if (firmware && demo)
        return usageError(pack, QStringLiteral("--firmware and --demo-firmware exclude each other"));
    if (!inv.isSet("ident"))
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("--ident")));
    if (inv.value("output").isEmpty())
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("-o FILE")));
    if (demo) {
        bool ok = false;
        if (inv.value("demo-firmware").toInt(&ok) < 0 || !ok)
            return usageError(pack, QStringLiteral("--demo-firmware needs a byte count"));
    }
    return std::nullopt;
}

// The firmware to pack, at most one byte over what update.bin holds (enough
// to tell a file too large); nullopt once the failure has been said.
std::optional<QByteArray> packedFirmware(const invocation &inv)
{
    if (!inv.value("demo-firmware").isEmpty())
        return demoFirmware(qMin(inv.value("demo-firmware").toInt(), upgrade_image::kPayloadCapacity + 1));
    const QString path = inv.value("firmware");
    QFile raw;
    if (regular_file::openForReading(raw, path) != regular_file::open_status::Ok) {
        error(tr("cannot read the firmware '%1': not a readable regular file").arg(shownPath(path)));
        return std::nullopt;
    }
    QByteArray firmware = raw.read(upgrade_image::kPayloadCapacity + 1);
    if (raw.error() != QFileDevice::NoError) {
        error(tr("cannot read the firmware '%1': %2").arg(shownPath(path), printable(raw.errorString())));
        return std::nullopt;
    }
    return firmware;
}

// Why the image cannot be made, or empty when it was.
QString packRefusal(pack_status status, const QString &ident)
{
    switch (status) {
    case pack_status::FirmwareEmpty:
        return tr("the firmware is empty; an empty image would only erase the device");
    case pack_status::FirmwareTooLarge:
        return tr("the firmware is over %1 bytes, more than update.bin holds")
            .arg(upgrade_image::kPayloadCapacity);
    case pack_status::IdentTooLong:
        return tr("the identification string is %1 UTF-16 units long; at most %2 fit")
            .arg(ident.size())
            .arg(kMaxIdentLength);
    case pack_status::Ok:
        break;
    }
    return QString();
}

int runPack(const invocation &inv)
{
    if (const std::optional<int> usage = packUsageError(inv))
        return *usage;
    const QString output = inv.value("output");
    const QString refusal = outputRefusal(output, inv.value("firmware"), inv.isSet("force"));
    if (!refusal.isEmpty()) {
        error(refusal);
        return ExitFailed;
    }
    const std::optional<QByteArray> firmware = packedFirmware(inv);
    if (!firmware)
        return ExitFailed;
    const QString ident = inv.value("ident");
    upgrade_image image{};
    if (const QString why = packRefusal(packImage(*firmware, ident, image), ident); !why.isEmpty()) {
        error(why);
        return ExitFailed;
    }
    QString why;
    if (!writeInPlace(output, QByteArray(reinterpret_cast<const char *>(&image), sizeof image), why)) {
        error(tr("cannot write '%1': %2").arg(shownPath(output), printable(why)));
        return ExitFailed;
    }
    QTextStream wrote(stdout);
    setEncoding(wrote, text_kind::Human);
    wrote << tr("wrote %1: %2 payload bytes, CRC-32 %3")
                 .arg(shownPath(output))
                 .arg(firmware->size())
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

QString packDetails()
{
    return paragraphs(
        {"Builds an update.bin FILE the tool accepts from the raw firmware RAW (1 to 65819 bytes) and the "
         "identification string TEXT (at most 29 UTF-16 units). An existing FILE is only replaced with "
         "--force, and never when it is RAW itself or not a regular file."});
}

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
