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
    const upgrade_file::loaded_file loaded = upgrade_file::loadForRun(path);
    // A missing, unreadable or wrongly sized file leaves everything as it was.
    if (!loaded.result.imageRead())
        return false;

    image = loaded.file.image;
    ident_text = loaded.file.ident_text;
    tag_matched = loaded.file.tag_matched;
    // The version is shown even for a file that is refused here.
    ui.lb_fversion->setText(loaded.file.version_label);
    return loaded.result.accepted();
}

upgrade_file::run_file tools::runFile() const
{
    upgrade_file::run_file file;
    file.image = image;
    file.ident_text = ident_text;
    file.tag_matched = tag_matched;
    file.version_label = ui.lb_fversion->text();
    return file;
}
