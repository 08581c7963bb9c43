#pragma once
// Reading, judging and building update.bin, without any widget: the window,
// the command-line tool and the tests share this code.

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// Where update.bin is looked for when no file is named: the window always,
// hidfw without FILE. The places, in this order:
//   1. the program's own folder;
//   2. the user's: $XDG_DATA_HOME/orvanta-tools, or
//      $HOME/.local/share/orvanta-tools where XDG_DATA_HOME is unset, empty
//      or not an absolute path (the XDG base directory rules); none where
//      that HOME is unset or not absolute;
//   3. the machine's: /usr/local/share/orvanta-tools.
// Windows: the program's folder alone. The working directory is never a
// place: a file planted there must not be taken. A folder named by a
// variable whose bytes do not survive the locale's encoding is no place
// (its name would be another folder's), and nothing is read in its stead.
inline constexpr char kFileName[] = "update.bin";
inline constexpr char kDataFolder[] = "orvanta-tools";
inline constexpr char kUserDataHome[] = ".local/share";  // under HOME
inline constexpr char kMachineDataHome[] = "/usr/local/share";

// The variables the user's place comes from, as the process has them (raw
// bytes; empty when unset).
struct place_environment
{
    QByteArray xdg_data_home;
    QByteArray home;

    static place_environment ofProcess();
};

// The places, each as the path of an update.bin. No place at all when the
// program's folder is unknown (empty: its name did not survive the locale):
// a file there would come first, so taking a later place's would be reading
// another file in its place.
QStringList updateFilePlaces(const QString &programFolder, const place_environment &env);

struct file_search
{
    QStringList places;  // looked at, in order
    QString taken;       // the first that holds an update.bin; empty when none does
};

// The search for this process (host_process::programFolder() and its
// environment): the one place the window and hidfw find their file. The
// first place where anything stands by that name (a file, a link to one, a
// folder) is taken, even when it is then refused: a bad file is named,
// never passed over for another. A dangling link holds nothing.
file_search findUpdateFile();
file_search findUpdateFile(const QStringList &places);

// True when the working directory holds an update.bin, which is never
// taken: for the message that says so. Never reads it.
bool workingDirectoryHoldsOne();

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
