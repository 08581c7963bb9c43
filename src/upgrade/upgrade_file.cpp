/*
 * Finds update.bin, reads it into an image and checks it, and builds such images from raw
 * firmware. A run first searches the ordered places, then loads the path taken; loading reads the
 * record and splits its identification string into tag and version. Reading and packing share one
 * payload range test, which also guards the checksum, so an image packed here passes the reader's
 * tests.
 */
#include "upgrade/upgrade_file.h"

#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include "host/host_process.h"
#include "host/regular_file.h"

namespace upgrade_file {

// Each tag must be exactly kTagLength units long, or the comparison in analyseIdent() could never
// match it.
const char16_t *const kTags[2] = {u"TRV-KOB-V1.1.0.0", u"TRV-KOB-V1.1.0.1"};

read_result readImage(const QString &path, upgrade_image &image)
{
    read_result result;
    QFile file;
    switch (regular_file::openForReading(file, path)) {
    case regular_file::open_status::Ok:
        break;
    case regular_file::open_status::NotFound:
        result.status = read_status::NotFound;
        return result;
    case regular_file::open_status::NotRegular:
    case regular_file::open_status::Unreadable:
        result.status = read_status::Unreadable;
        return result;
    }
    // One byte more than the record tells a long file from a right one
    // without reading all of a huge file.
    const QByteArray data = file.read(upgrade_image::kFileSize + 1);
    // Tested before the size, so that a read cut short by an error is reported as unreadable and
    // not as a wrong size.
    if (file.error() != QFileDevice::NoError) {
        result.status = read_status::Unreadable;
        return result;
    }
    // A sequential file has no size to ask for, so the bytes read count. Otherwise the larger
    // figure is taken: a file of 70000 bytes yields only 67201 here but is reported as 70000.
    result.file_size = file.isSequential() ? data.size() : qMax<qint64>(file.size(), data.size());
    file.close();
    if (data.size() != upgrade_image::kFileSize) {
        result.status = read_status::WrongSize;
        return result;
    }

    // From here on the caller's image is overwritten, even if a test below refuses it. The copy
    // takes sizeof image bytes from a buffer of kFileSize, so the two must stay equal.
    std::memcpy(static_cast<void *>(&image), data.constData(), sizeof image);
    if (image.imageCode() != upgrade_image::kImageCode)
        result.status = read_status::WrongImageCode;
    else if (!payloadSizeInRange(image.payloadSize()))
        result.status = read_status::PayloadSizeOutOfRange;
    else
        result.status = read_status::Ok;
    return result;
}

QString reasonText(const read_result &result)
{
    switch (result.status) {
    case read_status::Ok:
        return QString();
    case read_status::NotFound:
        return QStringLiteral("not found");
    case read_status::Unreadable:
        return QStringLiteral("unreadable");
    case read_status::WrongSize:
        return QStringLiteral("not an upgrade file: an upgrade file has %1 bytes, this one %2")
            .arg(upgrade_image::kFileSize)
            .arg(result.file_size);
    case read_status::WrongImageCode:
        return QStringLiteral("wrong image code");
    case read_status::PayloadSizeOutOfRange:
        return QStringLiteral("payload size out of range");
    }
    return QString();
}

ident_info analyseIdent(const QString &ident)
{
    ident_info info;
    // A string shorter than 16 characters is returned whole and so matches no tag. A tag followed
    // by "_2.05" gives version "2.05" and label "Ver:_2.05"; a bare tag gives an empty version.
    const QString head = ident.left(kTagLength);
    for (const char16_t *tag : kTags) {
        if (head == QString::fromUtf16(tag)) {
            info.tag_matched = true;
            info.tag = head;
            // Character 17 separates tag and version and is never examined.
            info.version = ident.mid(kTagLength + 1);
            info.label = QStringLiteral("Ver:_") + info.version;
            return info;
        }
    }
    info.label = ident;
    return info;
}

loaded_file loadForRun(const QString &path)
{
    loaded_file loaded;
    loaded.result = readImage(path, loaded.file.image);
    // On this return the file part keeps its defaults. A wrong image code or payload size does not
    // stop here, so filled fields do not mean the file was accepted.
    if (!loaded.result.imageRead())
        return loaded;
    const QString ident = loaded.file.image.identText();
    const ident_info info = analyseIdent(ident);
    loaded.file.tag_matched = info.tag_matched ? 1 : 0;
    loaded.file.ident_text = info.tag_matched ? info.tag : ident;
    loaded.file.version_label = info.label;
    return loaded;
}

namespace {

#ifndef Q_OS_WIN
// A folder named by an environment variable, without its trailing slashes
// ("/" gives the empty string): nothing when the value is not an absolute
// path or its bytes do not survive the locale.
std::optional<QString> folderFromVariable(const QByteArray &value)
{
    // The test for a leading slash also turns away an unset variable, whose value is empty.
    if (!value.startsWith('/') || !host_process::nameSurvivesLocale(value))
        return std::nullopt;
    QString folder = QFile::decodeName(value);
    // "/data//" becomes "/data". The callers append parts that begin with a slash, so the empty
    // string left from "/" still gives an absolute path.
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}
#endif

QString inFolder(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(kFileName);
}

}  // namespace

place_environment place_environment::ofProcess()
{
    // The values are filled by position and must follow the order of the struct's members.
    return {qgetenv("XDG_DATA_HOME"), qgetenv("HOME")};
}

QStringList updateFilePlaces(const QString &programFolder, const place_environment &env)
{
    if (programFolder.isEmpty())
        return {};
    QStringList places{inFolder(programFolder)};
#ifdef Q_OS_WIN
    Q_UNUSED(env);
#else
    const QString data = QLatin1Char('/') + QLatin1String(kDataFolder);
    // XDG_DATA_HOME when it is an absolute path (one whose name is lost
    // gives no place: HOME's would be another folder in its stead), else
    // the default under HOME.
    std::optional<QString> user;
    if (env.xdg_data_home.startsWith('/')) {
        if (const std::optional<QString> home = folderFromVariable(env.xdg_data_home))
            user = *home + data;
    } else if (const std::optional<QString> home = folderFromVariable(env.home)) {
        // With HOME=/home/ann the place becomes /home/ann/.local/share/orvanta-tools/update.bin.
        user = *home + QLatin1Char('/') + QLatin1String(kUserDataHome) + data;
    }
    if (user)
        places << inFolder(*user);
    places << inFolder(QLatin1String(kMachineDataHome) + data);
#endif
    return places;
}

file_search findUpdateFile(const QStringList &places)
{
    // The places go into the result as well, so that a caller can name where it looked when
    // nothing was taken.
    file_search search{places, QString()};
    for (const QString &place : places) {
        // exists() follows a link: a dangling one holds nothing.
        if (QFileInfo::exists(place)) {
            search.taken = place;
            break;
        }
    }
    return search;
}

file_search findUpdateFile()
{
    const QString folder = host_process::programFolder();
    if (host_process::ownFolderOnly())
        return findUpdateFile({inFolder(folder)});
    return findUpdateFile(updateFilePlaces(folder, place_environment::ofProcess()));
}

bool workingDirectoryHoldsOne()
{
    return QFileInfo::exists(QDir::current().filePath(QLatin1String(kFileName)));
}

bool payloadSizeInRange(int64_t size)
{
    // An empty image could only erase the device.
    return size > 0 && size <= upgrade_image::kPayloadCapacity;
}

std::optional<uint32_t> payloadCrc(const upgrade_image &image)
{
    const int64_t size = image.payloadSize();
    // The size comes from the image itself, so it is checked before it sets how far the checksum
    // reads. The limit also keeps the cast to uInt below from losing bits.
    if (!payloadSizeInRange(size))
        return std::nullopt;
    // The call with a null buffer returns zlib's starting value for the checksum.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, image.payload, static_cast<uInt>(size));
    return static_cast<uint32_t>(crc);
}

pack_status packImage(const QByteArray &firmware, const QString &ident, upgrade_image &image)
{
    // All three refusals come before the first write to the image.
    if (firmware.isEmpty())
        return pack_status::FirmwareEmpty;
    if (firmware.size() > upgrade_image::kPayloadCapacity)
        return pack_status::FirmwareTooLarge;
    // 29 units fit and 30 are refused, since the last unit has to stay 0.
    if (ident.size() > kMaxIdentLength)
        return pack_status::IdentTooLong;

    // Clearing the whole record also supplies the 0 unit after the identification string and the
    // zeros behind a short payload.
    std::memset(static_cast<void *>(&image), 0, sizeof image);
    image.setImageCode(upgrade_image::kImageCode);
    std::memcpy(image.payload, firmware.constData(), size_t(firmware.size()));
    for (int i = 0; i < ident.size(); ++i)
        image.setIdentUnit(i, ident.at(i).unicode());
    image.setPayloadSize(firmware.size());
    // The size must be set first, because payloadCrc() reads it from the image. The firmware
    // checks above keep it in range, so the optional holds a value.
    image.setCheckValue(*payloadCrc(image));
    return pack_status::Ok;
}

}  // namespace upgrade_file
