// hidfw devices: the attached devices as the tool sees them, one a line:
// index, id_text and path, separated by tabs; or one JSON object.

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "commands.h"
#include "device/devices_handler.h"
#include "device/record_texts.h"
#include "i18n/lng.h"
#include "library_report.h"

namespace {

// The arguments are settled before the handler is built, so a help request or a usage error ends
// the command without it. After that one device list is fetched, and both output forms are made
// from it.
int runDevices(const QStringList &args)
{
    QCommandLineParser parser;
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("prints one JSON object"));
    if (const auto end = hidfw::parseArguments(parser, "devices", args, {json}, 0, 0))
        return *end;

    devices_handler handler;
    // The tables must be loaded before the next statement looks up 20003. That lookup names the
    // English list, so the message does not depend on the language chosen.
    lng::loadTables();
    if (hidfw::libraryUnusable(handler, lng::lookupIn(lng::en_list, QStringLiteral("20003")).trimmed()))
        return hidfw::ExitFailed;

    const device_list list = handler.devices();
    // Both loops stay below this count; entries past it are not looked at.
    const int count = record_texts::entryCount(list);
    // How the library's exports take their arguments: one convention on
    // x64; on 32-bit x86, what the calls showed.
    const QString convention = QLatin1String(library_call::conventionName(handler.callingConvention()));
    if (parser.isSet(QStringLiteral("verbose")))
        hidfw::error(QStringLiteral("%1: calling convention %2")
                         .arg(QFileInfo(handler.libraryFile()).fileName(), convention));
    QTextStream out(stdout);
    hidfw::setEncoding(out, parser.isSet(json) ? hidfw::text_kind::Json : hidfw::text_kind::Human);
    if (parser.isSet(json)) {
        QJsonArray devices;
        for (int i = 0; i < count; ++i) {
            const device_entry &entry = list.entries[i];
            // The texts go in as they are, since QJsonDocument does the escaping; the plain form
            // below has to pass them through printable instead. The aux text appears only here.
            devices.append(QJsonObject{
                {"index", i},
                {"id_text", QString::fromStdString(record_texts::idText(entry))},
                {"path", QString::fromStdU16String(record_texts::pathText(entry))},
                {"aux", QString::fromStdU16String(record_texts::text16(entry.aux, sizeof entry.aux))},
            });
        }
        // QJsonObject keeps its keys sorted, so calling_convention is printed ahead of devices.
        out << QJsonDocument(QJsonObject{{"devices", devices}, {"calling_convention", convention}})
                   .toJson(QJsonDocument::Compact)
            << '\n';
        return hidfw::ExitOk;
    }
    for (int i = 0; i < count; ++i) {
        const device_entry &entry = list.entries[i];
        out << i << '\t' << hidfw::printable(QString::fromStdString(record_texts::idText(entry))) << '\t'
            << hidfw::printable(QString::fromStdU16String(record_texts::pathText(entry))) << '\n';
    }
    // An empty list is no failure: the message is given and the exit code stays ExitOk. With
    // --json the command has already returned, and an empty devices array says the same.
    if (count == 0)
        hidfw::error(QStringLiteral("no device attached"));
    return hidfw::ExitOk;
}

const hidfw::command_registrar registrar({"devices", "[--json]",
                                          "Lists the attached devices: index, id_text and path "
                                          "separated by tabs, or with --json one object "
                                          "{\"devices\": [{\"index\", \"id_text\", \"path\", \"aux\"}], "
                                          "\"calling_convention\"}: x64, or on 32-bit x86 cdecl or "
                                          "stdcall as the library's calls showed (--verbose says it too).",
                                          runDevices});

}  // namespace
