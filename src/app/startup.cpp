#include "startup.h"

#include <QFile>

#include "i18n/lng.h"

namespace startup {

void loadLanguageTables()
{
    QFile cn(QStringLiteral(":/LNG/CNlng"));
    QFile en(QStringLiteral(":/LNG/ENlng"));
    // A table that cannot be opened is at its end at once and stays empty.
    cn.open(QIODevice::ReadOnly);
    en.open(QIODevice::ReadOnly);
    lng::readTable(cn, lng::cn_list);
    lng::readTable(en, lng::en_list);
}

QString readStyleSheet()
{
    QFile qss(QStringLiteral(":/qss/qcef"));
    if (!qss.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(qss.readAll());
}

}  // namespace startup
