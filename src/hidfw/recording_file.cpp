/*
 * Opens a recording and parses it through a read callback; kind and size are checked before
 * parsing starts, and each failure puts its reason in `why`.
 */
#include "recording_file.h"

#include "hidfw_texts.h"
#include "host/regular_file.h"

namespace hidfw {

bool openRecording(QFile &f, const QString &path, QString &why)
{
    if (regular_file::openForReading(f, path) != regular_file::open_status::Ok) {
        why = tr("not found, or not a readable regular file");
        return false;
    }
    // A file of exactly kMaxFileBytes passes; one byte more is refused.
    if (f.size() > qint64(recording::kMaxFileBytes)) {
        why = tr("not a recording: larger than %1 bytes").arg(recording::kMaxFileBytes);
        return false;
    }
    return true;
}

std::optional<recording::parsed> readRecording(const QString &path, QString &why)
{
    QFile f;
    if (!openRecording(f, path, why))
        return std::nullopt;
    recording::parsed rec;
    std::string error;
    // The parser pulls its input through this, so `f` must stay open until parse_recording()
    // returns.
    const auto read = [&f](char *into, std::size_t room) {
        return std::ptrdiff_t(f.read(into, qint64(room)));  // -1 when it cannot
    };
    if (!recording::parse_recording(read, rec, error)) {
        why = QString::fromStdString(error);
        return std::nullopt;
    }
    return rec;
}

}  // namespace hidfw
