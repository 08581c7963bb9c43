// tools: reading update.bin into the window.

#include <QCoreApplication>

#include "terminal_text.h"
#include "ui/tools.h"
#include "upgrade/upgrade_file.h"

bool tools::readUpgradeFile()
{
    // The places hidfw looks at too (upgrade_file::findUpdateFile).
    const upgrade_file::file_search search = upgrade_file::findUpdateFile();
#ifndef Q_OS_WIN
    if (search.taken.isEmpty()) {
        // The window shows its table text alone; where it looked goes to
        // stderr, for whoever started it from a terminal.
        QString line = QStringLiteral("orvanta_tools: no update.bin found; looked for %1, in this order")
                           .arg(search.places.join(QStringLiteral(", ")));
        if (upgrade_file::workingDirectoryHoldsOne())
            line +=
                QStringLiteral("; the update.bin in the working directory is never taken: put it into one "
                               "of those places");
        // The places come from the environment: shown escaped.
        qWarning("%s", dc::terminalText(line.toStdString()).c_str());
    }
#endif
    const upgrade_file::loaded_file loaded = upgrade_file::loadForRun(search.taken);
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
