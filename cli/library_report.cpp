#include "library_report.h"

#include <QFileInfo>

#include "device/devices_handler.h"
#include "device/library_check.h"
#include "hidfw_texts.h"
#include "output.h"
#include "upgrade/upgrade_plan.h"

namespace hidfw {

namespace {

int bits(library_check::bitness b)
{
    return b == library_check::bitness::Bits32 ? 32 : 64;
}

// Why the library file, which is there, did not load: built for the other
// bitness (read from its header), or the system's words.
QString whyNotLoaded(const QString &file, const QString &systemMessage)
{
    using library_check::bitness;
    const QString name = QFileInfo(file).fileName();
    const bitness lib = library_check::fileBitness(file);
    const bitness ours = library_check::programBitness();
    if (lib == bitness::Unknown || lib == ours)
        return tr("%1 does not load: %2").arg(name, systemMessage);
#ifdef Q_OS_WIN
    return tr("%1 is a %2-bit library; this is the %3-bit build: use the %4 bundle")
        .arg(name)
        .arg(bits(lib))
        .arg(bits(ours))
        .arg(ours == bitness::Bits64 ? QStringLiteral("x86") : QStringLiteral("x64"));
#else
    return tr("%1 is a %2-bit library; this is the %3-bit build").arg(name).arg(bits(lib)).arg(bits(ours));
#endif
}

}  // namespace

QString libraryRefusal(const devices_handler &handler, const QString &missingText)
{
    if (handler.recorderWithoutReal())
        return handler.loadError();  // the recorder names itself and the real library's file
    if (!handler.isLoaded()) {
        // A library that is there but does not load: why, and only that.
        const QString file = handler.libraryFile();
        return !file.isEmpty() && QFileInfo::exists(file) ? whyNotLoaded(file, handler.loadError())
                                                          : missingText;
    }
    QStringList needed;
    for (const char *name : plan::kNeededExports)
        needed << QLatin1String(name);
    const QStringList lacking = library_check::missing(handler.boundExports(), needed);
    if (lacking.isEmpty())
        return QString();
    return tr("%1 lacks exports an upgrade needs: %2")
        .arg(QFileInfo(handler.libraryFile()).fileName(), lacking.join(QStringLiteral(", ")));
}

QString simulatedLibraryNote(const devices_handler &handler)
{
    if (handler.libraryKind() != library_kind::kind::Simulated)
        return QString();
    return tr("%1 is the simulated device library: its devices are simulated, and no real device is "
              "touched.")
        .arg(printable(handler.libraryFile()));
}

}  // namespace hidfw
