// hidfw info / hidfw pack: looking into update.bin and building one.

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "commands.h"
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

int runInfo(const QStringList &args)
{
    bool json = false;
    QString path;
    for (const QString &a : args) {
        if (a == QLatin1String("--json"))
            json = true;
        else if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            return usageError("info", QStringLiteral("unknown option '%1'").arg(a));
        else if (!path.isEmpty())
            return usageError("info", QStringLiteral("only one FILE, please"));
        else
            path = a;
    }
    if (path.isEmpty())
        return usageError("info", QStringLiteral("FILE is missing"));

    upgrade_image image{};
    const read_result result = readImage(path, image);
    const bool read = result.imageRead();
    const ident_info info = read ? analyseIdent(image.identText()) : ident_info();
    const std::optional<uint32_t> crc = read ? payloadCrc(image) : std::nullopt;
    const bool haveCrc = crc.has_value();
    const uint32_t crcValue = crc.value_or(0);

    QTextStream out(stdout);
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
            << "ident:         " << image.identText() << '\n'
            << "tag:           " << (info.tag_matched ? info.tag : QStringLiteral("none")) << '\n';
        if (info.tag_matched)
            out << "version:       " << info.version << '\n';
        out << "version label: " << info.label << '\n'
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

int runPack(const QStringList &args)
{
    QString firmwarePath, ident, output, demoSize;
    bool haveIdent = false;
    for (int i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        bool inlineValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        if (name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        QString *target = nullptr;
        if (name == QLatin1String("--firmware"))
            target = &firmwarePath;
        else if (name == QLatin1String("--ident"))
            target = &ident;
        else if (name == QLatin1String("-o") || name == QLatin1String("--output"))
            target = &output;
        else if (name == QLatin1String("--demo-firmware"))  // used by the build
            target = &demoSize;
        else if (name.startsWith(QLatin1Char('-')))
            return usageError("pack", QStringLiteral("unknown option '%1'").arg(name));
        else
            return usageError("pack", QStringLiteral("unexpected argument '%1'").arg(name));
        if (!inlineValue) {
            if (i + 1 >= args.size())
                return usageError("pack", QStringLiteral("%1 needs a value").arg(name));
            value = args.at(++i);
        }
        if (target == &ident)
            haveIdent = true;
        *target = value;
    }
    if (firmwarePath.isEmpty() && demoSize.isEmpty())
        return usageError("pack", QStringLiteral("--firmware is missing"));
    if (!firmwarePath.isEmpty() && !demoSize.isEmpty())
        return usageError("pack", QStringLiteral("--firmware and --demo-firmware exclude each other"));
    if (!haveIdent)
        return usageError("pack", QStringLiteral("--ident is missing"));
    if (output.isEmpty())
        return usageError("pack", QStringLiteral("-o FILE is missing"));

    QByteArray firmware;
    if (!demoSize.isEmpty()) {
        bool ok = false;
        const int n = demoSize.toInt(&ok);
        if (!ok || n < 0)
            return usageError("pack", QStringLiteral("--demo-firmware needs a byte count"));
        firmware = demoFirmware(qMin(n, upgrade_image::kPayloadCapacity + 1));
    } else {
        QFile raw(firmwarePath);
        if (QFileInfo(firmwarePath).isDir() || !raw.open(QIODevice::ReadOnly)) {
            error(QStringLiteral("cannot read the firmware '%1'").arg(firmwarePath));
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

    // Written beside the target and renamed over it on commit, so a failed
    // pack never leaves a half-written file.
    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char *>(&image), sizeof image) != qint64(sizeof image)
        || !file.commit()) {
        error(QStringLiteral("cannot write '%1': %2").arg(output, file.errorString()));
        return ExitFailed;
    }
    QTextStream(stdout) << "wrote " << output << ": " << firmware.size()
                        << " payload bytes, CRC-32 " << hex32(image.checkValue()) << '\n';
    return ExitOk;
}

const command_registrar info_registrar({
    "info",
    "FILE [--json]",
    "Shows what update.bin FILE holds and whether the tool accepts it (exit 0) or refuses it (exit 1).",
    runInfo,
});

const command_registrar pack_registrar({
    "pack",
    "--firmware RAW --ident TEXT -o FILE",
    "Builds an update.bin FILE the tool accepts from the raw firmware RAW (at most 65819 bytes) "
    "and the identification string TEXT (at most 29 UTF-16 units).",
    runPack,
});

}  // namespace
}  // namespace hidfw
