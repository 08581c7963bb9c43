// hidfw devices: the attached devices as the tool sees them, one a line:
// index, id_text and path, separated by tabs.

#include <QTextStream>

#include "app/startup.h"
#include "commands.h"
#include "device/devices_handler.h"
#include "device/record_texts.h"
#include "i18n/lng.h"

namespace {

int runDevices(const QStringList &args)
{
    if (!args.isEmpty())
        return hidfw::usageError("devices", QStringLiteral("unexpected argument '%1'").arg(args.first()));

    devices_handler handler(nullptr, devices_handler::missing_notice::None);
    if (!handler.isLoaded()) {
        if (lng::en_list.isEmpty())
            startup::loadLanguageTables();
        hidfw::error(lng::lookupIn(lng::en_list, QStringLiteral("20003")).trimmed());
        return hidfw::ExitFailed;
    }

    const device_list list = handler.devices();
    const int count = record_texts::entryCount(list);
    QTextStream out(stdout);
    for (int i = 0; i < count; ++i) {
        const device_entry &entry = list.entries[i];
        out << i << '\t' << QString::fromStdString(record_texts::idText(entry)) << '\t'
            << QString::fromStdU16String(record_texts::pathText(entry)) << '\n';
    }
    if (count == 0)
        hidfw::error(QStringLiteral("no device attached"));
    return hidfw::ExitOk;
}

const hidfw::command_registrar registrar({"devices", "",
                                          "lists the attached devices: index, id_text, path",
                                          runDevices});

}  // namespace
