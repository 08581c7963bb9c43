#include "ui/style.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

namespace ui_style {

QString readStyleSheet()
{
    QFile qss(QStringLiteral(":/qss/qcef"));
    if (!qss.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(qss.readAll());
}

void applyBaseStyle()
{
    // Fusion is built into Qt Widgets: no style plugin to ship.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
}

}  // namespace ui_style
