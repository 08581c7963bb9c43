// hidfw info / hidfw pack: looking into update.bin and building one.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "commands.h"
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

const QString kNull = QStringLiteral("null");

QString jsonBool(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString hex32(uint32_t v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

int runInfo(const invocation &inv)
{
    const bool json = inv.json();
    const QString path = inv.arguments().first();

    upgrade_image image{};
    const read_result result = readImage(path, image);
    const bool read = result.imageRead();
    const ident_info info = read ? analyseIdent(image.identText()) : ident_info();
    const std::optional<uint32_t> crc = read ? payloadCrc(image) : std::nullopt;
    const bool haveCrc = crc.has_value();
    const uint32_t crcValue = crc.value_or(0);

    QTextStream out(stdout);
    setEncoding(out, json ? text_kind::Json : text_kind::Human);
    if (json) {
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
        };
        QStringList parts;
        for (const auto &f : fields)
            parts << jsonString(f[0]) + QStringLiteral(": ") + f[1];
        out << '{' << parts.join(QStringLiteral(", ")) << "}\n";
        return result.accepted() ? ExitOk : ExitFailed;
    }

    if (result.file_size >= 0)
        out << "size:          " << result.file_size << " bytes\n";
    if (read) {
        out << "image code:    " << image.imageCode() << '\n'
            << "ident:         " << printable(image.identText()) << '\n'
            << "tag:           " << (info.tag_matched ? info.tag : QStringLiteral("none")) << '\n';
        if (info.tag_matched)
            out << "version:       " << printable(info.version) << '\n';
        out << "version label: " << printable(info.label) << '\n'
            << "payload size:  " << image.payloadSize() << " bytes\n"
            << "check value:   " << hex32(image.checkValue());
        if (!haveCrc)
            out << " (no CRC-32: payload size out of range)\n";
        else if (crcValue == image.checkValue())
            out << " (equals the CRC-32 of the payload)\n";
        else
            out << " (the CRC-32 of the payload is " << hex32(crcValue) << ")\n";
    }
    out.flush();
    if (!result.accepted()) {
        error(QStringLiteral("%1: %2").arg(path, reasonText(result)));
        return ExitFailed;
    }
    out << "accepted\n";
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
        return QStringLiteral("'%1' exists and is not a regular file; it is left as it is").arg(output);
    if (!firmwarePath.isEmpty() && out.canonicalFilePath() == QFileInfo(firmwarePath).canonicalFilePath())
        return QStringLiteral("'%1' is the firmware file itself; write the update file elsewhere")
            .arg(output);
    if (!force)
        return QStringLiteral("'%1' exists; --force replaces it").arg(output);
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
    if (!inv.isSet("ident"))
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("--ident")));
    if (output.isEmpty())
        return usageError(pack, tr("%1 is missing").arg(QStringLiteral("-o FILE")));

    const QString refusal = outputRefusal(output, firmwarePath, inv.isSet("force"));
    if (!refusal.isEmpty()) {
        error(refusal);
        return ExitFailed;
    }

    QByteArray firmware;
    if (!demoSize.isEmpty()) {
        bool ok = false;
        const int n = demoSize.toInt(&ok);
        if (!ok || n < 0)
            return usageError(pack, QStringLiteral("--demo-firmware needs a byte count"));
        firmware = demoFirmware(qMin(n, upgrade_image::kPayloadCapacity + 1));
    } else {
        QFile raw;
        if (regular_file::openForReading(raw, firmwarePath) != regular_file::open_status::Ok) {
            error(QStringLiteral("cannot read the firmware '%1': not a readable regular file")
                      .arg(firmwarePath));
            return ExitFailed;
        }
        firmware = raw.read(upgrade_image::kPayloadCapacity + 1);
        if (raw.error() != QFileDevice::NoError) {
            error(QStringLiteral("cannot read the firmware '%1': %2").arg(firmwarePath, raw.errorString()));
            return ExitFailed;
        }
    }

    upgrade_image image{};
    switch (packImage(firmware, ident, image)) {
    case pack_status::FirmwareEmpty:
        error(QStringLiteral("the firmware is empty; an empty image would only erase the device"));
        return ExitFailed;
    case pack_status::FirmwareTooLarge:
        error(QStringLiteral("the firmware is over %1 bytes, more than update.bin holds")
                  .arg(upgrade_image::kPayloadCapacity));
        return ExitFailed;
    case pack_status::IdentTooLong:
        error(QStringLiteral("the identification string is %1 UTF-16 units long; at most %2 fit")
                  .arg(ident.size())
                  .arg(kMaxIdentLength));
        return ExitFailed;
    case pack_status::Ok:
        break;
    }

    QString why;
    if (!writeInPlace(output, QByteArray(reinterpret_cast<const char *>(&image), sizeof image), why)) {
        error(QStringLiteral("cannot write '%1': %2").arg(output, why));
        return ExitFailed;
    }
    QTextStream wrote(stdout);
    setEncoding(wrote, text_kind::Human);
    wrote << "wrote " << printable(output) << ": " << firmware.size() << " payload bytes, CRC-32 "
          << hex32(image.checkValue()) << '\n';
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
