/*
 * Turns the status of a read upgrade file into a sentence for the user, filling in the limits from
 * upgrade_image so that the wording follows the constants the format uses.
 */
#include "file_report.h"

#include "hidfw_texts.h"

namespace hidfw {

QString fileRefusal(const upgrade_file::read_result &result)
{
    using upgrade_file::read_status;
    switch (result.status) {
    case read_status::Ok:
        return QString();
    case read_status::NotFound:
        return tr("not found");
    case read_status::Unreadable:
        return tr("cannot be read: it is no readable regular file");
    case read_status::WrongSize:
        // The required size goes in first and the size found second; swapped, the sentence would
        // blame the wrong number.
        return tr("not an upgrade file: an upgrade file has %1 bytes, this one %2")
            .arg(upgrade_image::kFileSize)
            .arg(result.file_size);
    case read_status::WrongImageCode:
        return tr("not an upgrade file for this device: its image code is not %1")
            .arg(upgrade_image::kImageCode);
    case read_status::PayloadSizeOutOfRange:
        return tr("its payload size is out of range (1 to %1 bytes)").arg(upgrade_image::kPayloadCapacity);
    }
    // Reached only by a value that none of the cases names. With no default label, a compiler can
    // warn when a new status lacks its sentence.
    return QString();
}

}  // namespace hidfw
