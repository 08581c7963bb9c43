#include "library_report.h"

#include <QFileInfo>

#include "device/devices_handler.h"
#include "device/library_check.h"
#include "output.h"
#include "upgrade/upgrade_plan.h"

namespace hidfw {

bool libraryUnusable(const devices_handler &handler, const QString &missingText)
{
    if (!handler.isLoaded()) {
        error(missingText);
        // A library that is there but does not load: say why.
        const QString why = library_check::whyNotLoaded(handler.libraryFile(), handler.loadError());
        if (!why.isEmpty())
            error(why);
        return true;
    }
    QStringList needed;
    for (const char *name : plan::kNeededExports)
        needed << QLatin1String(name);
    const QStringList lacking = library_check::missing(handler.boundExports(), needed);
    if (lacking.isEmpty())
        return false;
    error(QStringLiteral("%1 lacks exports an upgrade needs: %2")
              .arg(QFileInfo(handler.libraryFile()).fileName(), lacking.join(QStringLiteral(", "))));
    return true;
}

}  // namespace hidfw
