// hidfw: the tool's command-line companion, driving the same code as the window.

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include "commands.h"
#include "console.h"
#include "hidfw_texts.h"
#include "host/host_process.h"
#include "i18n/lng.h"
#include "i18n/ui_language.h"

int main(int argc, char *argv[])
{
    // Before anything opens a file: output must not go into a descriptor
    // that the event loop or the device library opened.
    host_process::openMissingStandardStreams();
    host_process::escapeMessages();
    console::prepare();
    QCoreApplication app(argc, argv);
    // hidfw's own sentences follow the user's UI language; --lang, wherever
    // it stands, chooses again.
    lng::selector = lng::selectorForLangId(uilang::userUiLanguageId());
    // An argument that does not survive the locale's encoding would name
    // another file once decoded: refused, before any file is touched.
    const QStringList args = app.arguments().mid(1);
    if (const int bad = host_process::firstLostArgument(argc, argv))
        return hidfw::refuseCommandLine(
            args,
            hidfw::tr("argument %1 is not valid in the locale's encoding (%2); it would name another file")
                .arg(bad)
                .arg(hidfw::printable(QFile::decodeName(argv[bad]))),
            hidfw::usageExit());
    if (host_process::programFolder().isEmpty())
        return hidfw::refuseCommandLine(
            args,
            hidfw::tr("the name of the program's folder is not valid in the locale's encoding; move hidfw "
                      "to a folder with a plain name"),
            hidfw::failedExit(nullptr));
    // Device events are debug lines; on the command line they only show
    // with --verbose, so that they do not break up the output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    return hidfw::runHidfw(args);
}
