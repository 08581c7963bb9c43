#pragma once
// Reading, judging and building update.bin, without any widget: the window,
// the command-line tool and the tests share this code.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>

#include "upgrade/upgrade_image.h"

namespace upgrade_file {

// The two tags an identification string may begin with; both are treated alike.
extern const char16_t *const kTags[2];
constexpr int kTagLength = 16;
// The identification string holds 30 units and must end with a 0 unit.
constexpr int kMaxIdentLength = upgrade_image::kIdentUnits - 1;

enum class read_status {
    Ok,
    NotFound,
    Unreadable,
    WrongSize,
    WrongImageCode,
    PayloadSizeOutOfRange,
};

struct read_result
{
    read_status status = read_status::NotFound;
    // Bytes in the file; -1 when the file could not be read.
    qint64 file_size = -1;

    bool accepted() const { return status == read_status::Ok; }
    // True when the file passed the size test and its bytes are in the image.
    bool imageRead() const
    {
        return status == read_status::Ok || status == read_status::WrongImageCode
               || status == read_status::PayloadSizeOutOfRange;
    }
};

// Reads the file at `path`. `image` is replaced whole when the file has the
// right size, and left alone otherwise. Refused: a missing or unreadable
// file, a size other than 67200, an image code other than 4118 and a payload
// size outside 1..65819 (the block transfer would read past the payload
// area, and an empty image would only erase the device), tested in that
// order. Anything but a regular file is unreadable, refused without waiting.
read_result readImage(const QString &path, upgrade_image &image);

// One line on why a file is refused ("not an upgrade file: an upgrade file
// has 67200 bytes, this one 67199"), in English for JSON and logs (hidfw
// says it in the user's language); empty when accepted.
QString reasonText(const read_result &result);

struct ident_info
{
    bool tag_matched = false;
    QString tag;      // the matched tag, else empty
    QString version;  // characters from the 18th on when a tag matched, else empty
    QString label;    // what the version label shows
};

// Judges an identification string: a tag in its first 16 characters
// (case-sensitive), a separator that is never looked at, then the version.
ident_info analyseIdent(const QString &ident);

// What a run needs of update.bin: the image, and how the device list is
// searched for it.
struct run_file
{
    upgrade_image image{};
    QString ident_text;  // the tag when one matched, else the identification string
    int32_t tag_matched = 0;
    QString version_label;  // what the window shows as the version
};

struct loaded_file
{
    read_result result;
    run_file file;  // filled when result.imageRead()
};

// Reads and judges update.bin for a run: the one place the window, hidfw
// and the tests load it.
loaded_file loadForRun(const QString &path);

bool payloadSizeInRange(int64_t size);

// CRC-32 (zlib) of the first payload_size payload bytes; nothing when the
// payload size is out of range.
std::optional<uint32_t> payloadCrc(const upgrade_image &image);

enum class pack_status { Ok, FirmwareEmpty, FirmwareTooLarge, IdentTooLong };

// Builds an image the tool accepts: image code 4118, the firmware as payload,
// the identification string with its 0 unit, the payload size and its CRC-32,
// zero everywhere else. `image` is untouched unless Ok.
pack_status packImage(const QByteArray &firmware, const QString &ident, upgrade_image &image);

}  // namespace upgrade_file
