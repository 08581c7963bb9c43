#include "ui/style.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace ui_style {

QString readStyleSheet()
{
    QFile qss(QStringLiteral(":/qss/qcef"));
    if (!qss.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(qss.readAll());
}

void styleLanguageButton(QWidget *button)
{
    // One Fusion for the application, built into Qt Widgets: no plugin to
    // ship. The application deletes it at its end.
    static QPointer<QStyle> fusion;
    if (!fusion) {
        fusion = QStyleFactory::create(QStringLiteral("Fusion"));
        if (fusion)
            fusion->setParent(QCoreApplication::instance());
    }
    if (fusion)
        button->setStyle(fusion);
}

QPixmap picture(const QString &name)
{
    QImageReader reader(name, "PNG");
    // Without this, Qt still asks every image plugin whether it reads PNG.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImageReader(&reader);
}

}  // namespace ui_style
