// tools: reading update.bin into the window.

#include <QCoreApplication>

#include "device/host_process.h"
#include "ui/tools.h"
#include "upgrade/upgrade_file.h"

bool tools::readUpgradeFile()
{
    // A program folder whose name does not survive the locale is no folder:
    // the file counts as missing, and no other file is read in its place.
    const QString folder = host_process::programFolder();
    const QString path = folder.isEmpty() ? QString() : folder + QStringLiteral("/update.bin");
    const upgrade_file::read_result result = upgrade_file::readImage(path, image);
    // A missing, unreadable or wrongly sized file leaves everything as it was.
    if (!result.imageRead())
        return false;

    ident_text = image.identText();
    tag_matched = 0;
    const upgrade_file::ident_info info = upgrade_file::analyseIdent(ident_text);
    if (info.tag_matched) {
        tag_matched = 1;
        ui.lb_fversion->setText(info.label);
        ident_text = info.tag;
    } else {
        ui.lb_fversion->setText(ident_text);
    }
    // The version is shown even for a file that is refused here.
    return result.accepted();
}
