// hidfw devices: the attached devices as the tool sees them, one a line:
// index, id_text and path, separated by tabs; or one JSON object. The
// simulated device library is named either way.

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "commands.h"
#include "device/devices_handler.h"
#include "device/record_texts.h"
#include "hidfw_texts.h"
#include "i18n/lng.h"
#include "i18n/text_keys.h"
#include "library_report.h"

namespace {

// Gets its answer in a fixed order: whether the library can serve, then the device list, then the
// calling convention, and only then any listing. Every refusal leaves through fail() before the
// first byte of the listing is written, so a caller never gets half a list. An empty list with
// nothing wrong is a success.
int runDevices(const hidfw::invocation &inv)
{
    // The tables are loaded ahead of the refusal check because its missing-library text is looked
    // up on every run, even when the library is there.
    devices_handler handler;
    lng::loadTables();
    if (const hidfw::library_refusal no =
            hidfw::libraryRefusal(handler, lng::text(keys::LibraryMissing).trimmed());
        !no.what.isEmpty())
        return hidfw::fail(inv, no.what, no.next);
    // Only a note: the command goes on and lists the simulated devices like others.
    const QString simulated = hidfw::simulatedLibraryNote(handler);
    if (!simulated.isEmpty())
        hidfw::error(simulated);

    // Asked before callingConvention() is read below: on 32-bit x86 the convention is known only
    // from calls already made.
    const device_list list = handler.devices();
    // Capped at kMaxEntries, so both loops below stay inside list.entries whatever count the
    // library wrote: count bytes 02 00 give 2, and FF FF gives kMaxEntries.
    const int count = record_texts::entryCount(list);
    // The upgrade reads only the list; here an empty list beside a result
    // other than 0 is no answer, not "no device attached".
    if (const std::optional<int32_t> answered = handler.lastResult(); count == 0 && answered.value_or(0) != 0)
        return hidfw::fail(inv,
                           hidfw::tr(
                               "the device library answered %1 when asked for the devices, and listed none")
                               .arg(*answered),
                           hidfw::tr("Reconnect the device and run hidfw devices again."));
    // How the library's exports take their arguments: one convention on
    // x64; on 32-bit x86, what the calls showed.
    const QString convention = QLatin1String(library_call::conventionName(handler.callingConvention()));
    if (inv.verbose())
        hidfw::error(hidfw::tr("%1: calling convention %2")
                         .arg(QFileInfo(handler.libraryFile()).fileName(), convention));
    QTextStream out(stdout);
    hidfw::setEncoding(out, inv.json() ? hidfw::text_kind::Json : hidfw::text_kind::Human);
    if (inv.json()) {
        QJsonArray devices;
        for (int i = 0; i < count; ++i) {
            const device_entry &entry = list.entries[i];
            // The texts go in without printable(), unlike in the lines further down.
            // fromStdString() decodes UTF-8, so id_text bytes that are not valid UTF-8 do not come
            // back unchanged.
            devices.append(QJsonObject{
                {"index", i},
                {"id_text", QString::fromStdString(record_texts::idText(entry))},
                {"path", QString::fromStdU16String(record_texts::pathText(entry))},
                {"aux", QString::fromStdU16String(record_texts::text16(entry.aux, sizeof entry.aux))},
            });
        }
        const QJsonObject library{{"kind", library_kind::nameOf(handler.libraryKind())},
                                  {"file", QDir::toNativeSeparators(handler.libraryFile())}};
        // With no device this still prints a whole object, its "devices" an empty array; the "no
        // device attached" note belongs to the plain listing alone.
        out << hidfw::jsonLine(
            QJsonObject{{"devices", devices}, {"calling_convention", convention}, {"library", library}})
            << '\n';
        return hidfw::ExitOk;
    }
    for (int i = 0; i < count; ++i) {
        const device_entry &entry = list.entries[i];
        out << i << '\t' << hidfw::printable(QString::fromStdString(record_texts::idText(entry))) << '\t'
            << hidfw::printable(QString::fromStdU16String(record_texts::pathText(entry))) << '\n';
    }
    // A count of 0 gets this far only when the last result was 0 or there was none; any other
    // result has already failed above.
    if (count == 0)
        hidfw::error(hidfw::tr("no device attached"));
    return hidfw::ExitOk;
}

QString devicesDetails()
{
    // Names the JSON keys by hand: a key added or renamed in runDevices has to be changed here
    // too.
    return hidfw::paragraphs(
        {"Prints index, id_text and path separated by tabs, a device a line; or with --json one object "
         "{\"devices\": [{\"index\", \"id_text\", \"path\", \"aux\"}], \"calling_convention\", "
         "\"library\": {\"kind\", \"file\"}}. The calling convention is x64, or on 32-bit x86 cdecl or "
         "stdcall as the library's calls showed (--verbose says it too); the library's kind is vendor or "
         "simulated, and the simulated device library is named on stderr too."});
}

// The fields are matched by position, so their order must stay. The two zeros go with the empty
// argument text: the command takes no positional arguments.
const hidfw::command_registrar registrar({"devices",
                                          "",
                                          0,
                                          0,
                                          false,
                                          "Lists the attached devices.",
                                          "the device library is missing or cannot serve",
                                          hidfw::json_form::Object,
                                          {{"json", nullptr, "prints one JSON object"}},
                                          runDevices,
                                          devicesDetails});

}  // namespace
