/*
 * Explains why a device library cannot serve an upgrade, as a pair of texts: what is wrong and
 * what to do next. libraryRefusal() tries the causes in order: a recorder without its real
 * library, a file that is missing or does not load, then missing exports. For a file that is there
 * but does not load, whyNotLoaded() compares its format and bitness with the program's;
 * libraryPlace() words the advice on where a library belongs. Both returned texts are empty when
 * nothing is wrong.
 */
#include "library_report.h"

#include <QDir>
#include <QFileInfo>

#include "device/devices_handler.h"
#include "device/library_check.h"
#include "hidfw_texts.h"
#include "host/host_process.h"
#include "output.h"
#include "upgrade/upgrade_plan.h"

namespace hidfw {

namespace {

// Everything but Bits32 counts as 64, so an Unknown value has to be ruled out first, as
// whyNotLoaded() does for the library.
int bits(library_check::bitness b)
{
    return b == library_check::bitness::Bits32 ? 32 : 64;
}

// Where the maker's library goes, for the next step.
QString libraryPlace()
{
#ifdef Q_OS_WIN
    return tr("Put the device maker's libdc.dll beside hidfw.exe, in %1.")
        .arg(printable(QDir::toNativeSeparators(host_process::programFolder())));
#else
    const QString folder = host_process::programFolder();
    // Asked before the path tests, because a program bound to its own folder must not send the
    // user to /usr/local/lib, wherever it is installed.
    if (host_process::ownFolderOnly())
        return tr("This hidfw takes the libdc.so beside it alone, in %1: install its package again.")
            .arg(printable(folder));
    // A package's folder is the package's: nothing of the user's goes there.
    if (folder.startsWith(QLatin1String("/usr/")) && !folder.startsWith(QLatin1String("/usr/local/")))
        return tr("Put the device maker's libdc.so for Linux into /usr/local/lib.");
    // Reached from folders such as /usr/local/bin or one under /home; a program in /usr/bin got
    // the shorter advice above.
    return tr("Put the device maker's libdc.so for Linux into /usr/local/lib (or beside hidfw, in %1).")
        .arg(printable(folder));
#endif
}

// Why the library file, which is there, did not load: made for the other
// system or bitness (read from its header), or the system's words.
library_refusal whyNotLoaded(const QString &file, const QString &systemMessage)
{
    using library_check::bitness;
    using library_check::format;
    const QString name = QFileInfo(file).fileName();
    const format kind = library_check::fileFormat(file);
    // Unknown is kept out here because the choice below has two ways only: a file of no known
    // format would be called a Linux library.
    if (kind != format::Unknown && kind != library_check::programFormat())
        return {kind == format::Pe ? tr("%1 is a Windows library (a DLL), not a library for Linux").arg(name)
                                   : tr("%1 is a library for Linux, not a Windows library (a DLL)").arg(name),
                libraryPlace()};
    // Both values go into a single arg() call, which fills the markers in one pass, so a "%2"
    // inside the file's name is left as it is.
    if (kind == format::Unknown)
        return {tr("%1 is not a library: %2").arg(name, systemMessage), libraryPlace()};
    const bitness lib = library_check::fileBitness(file);
    const bitness ours = library_check::programBitness();
    // With the bitness unreadable or the same as ours, the header does not explain the failure, so
    // the system's own message is shown.
    if (lib == bitness::Unknown || lib == ours)
        return {tr("%1 does not load: %2").arg(name, systemMessage), libraryPlace()};
#ifdef Q_OS_WIN
    // The bundle named is the opposite of the running one: a 64-bit hidfw that meets a 32-bit
    // library points to x86.
    return {tr("%1 is a %2-bit library; this is the %3-bit build: use the %4 bundle")
                .arg(name)
                .arg(bits(lib))
                .arg(bits(ours))
                .arg(ours == bitness::Bits64 ? QStringLiteral("x86") : QStringLiteral("x64")),
            tr("A program loads only a library of its own bitness: take the zip that matches the library.")};
#else
    return {
        tr("%1 is a %2-bit library; this is the %3-bit build").arg(name).arg(bits(lib)).arg(bits(ours)),
        tr("Ask the device maker for a %1-bit libdc.so: this build of the tool loads only a library of its "
           "own bitness.")
            .arg(bits(ours))};
#endif
}

}  // namespace

library_refusal libraryRefusal(const devices_handler &handler, const QString &missingText)
{
    // Asked before isLoaded(), so that the recorder's special case gets its own advice and not the
    // general one.
    if (handler.recorderWithoutReal())  // the recorder names itself and the real library's file
        return {handler.loadError(),
                tr("Put the real library beside the recorder as libdc.real.so (libdc.real.dll on Windows).")};
    if (!handler.isLoaded()) {
        // A library that is there but does not load: why, and only that.
        const QString file = handler.libraryFile();
        // The file's existence separates a library that is broken or does not fit from one that is
        // absent; only the absent one gets the caller's missingText.
        if (!file.isEmpty() && QFileInfo::exists(file))
            return whyNotLoaded(file, handler.loadError());
        return {missingText, libraryPlace()};
    }
    QStringList needed;
    for (const char *name : plan::kNeededExports)
        needed << QLatin1String(name);
    // Loading alone is not enough: an unrelated library can load too, so the bound exports are
    // compared with the names the upgrade plan needs.
    const QStringList lacking = library_check::missing(handler.boundExports(), needed);
    if (lacking.isEmpty())
        return {};
    return {tr("%1 lacks exports an upgrade needs: %2")
                .arg(QFileInfo(handler.libraryFile()).fileName(), lacking.join(QStringLiteral(", "))),
            tr("It is not the device library this tool works with. %1").arg(libraryPlace())};
}

QString simulatedLibraryNote(const devices_handler &handler)
{
    // An empty note means there is nothing to announce, so callers can test the text instead of
    // the library's kind.
    if (handler.libraryKind() != library_kind::kind::Simulated)
        return QString();
    return tr("%1 is the simulated device library: its devices are simulated, and no real device is "
              "touched.")
        .arg(shownPath(handler.libraryFile()));
}

}  // namespace hidfw
