#include "ui/style.h"

#include <QFile>

namespace ui_style {

QString readStyleSheet()
{
    QFile qss(QStringLiteral(":/qss/qcef"));
    if (!qss.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(qss.readAll());
}

}  // namespace ui_style
