#include "ui/style.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace ui_style {

void enableHighDpiScaling()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // The default rounds 1.5 up to 2 and 1.25 down to 1: a 500 x 300 window
    // would come out 1000 x 600 at 150 % and its texts clipped at 125 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

void setFontFamilies()
{
#ifdef Q_OS_WIN
    QFont font = QApplication::font();
    // Microsoft YaHei (Vista on) and SimSun (every Windows) under their
    // English and Chinese names; Noto Sans CJK SC where Wine runs the program
    // on a Linux machine's fonts.
    font.setFamilies({font.family(), QStringLiteral("Microsoft YaHei"), QString::fromUtf8("微软雅黑"),
                      QStringLiteral("SimSun"), QString::fromUtf8("宋体"),
                      QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
#endif
}

namespace {

// The pictures are all PNG and their names have no suffix: naming the format
// spares Qt a look into the MIME database and loading every image plugin to
// ask it about the file, before the window is even shown.
QImage readPng(const QString &path)
{
    QImageReader reader(path, "PNG");
    // Without this, Qt still asks every image plugin whether it reads PNG.
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace

QImage pictureImage(const QString &path, qreal ratio)
{
    if (ratio > 1.0) {
        QImage large = readPng(path + QStringLiteral("@2x"));
        if (!large.isNull()) {
            large.setDevicePixelRatio(2.0);
            return large;
        }
    }
    return readPng(path);
}

QPixmap picture(const QString &path)
{
    return QPixmap::fromImage(pictureImage(path, qApp ? qApp->devicePixelRatio() : 1.0));
}

QIcon icon(const QString &path)
{
    QIcon both(QPixmap::fromImage(readPng(path)));
    const QImage large = readPng(path + QStringLiteral("@2x"));
    if (!large.isNull())
        both.addPixmap(QPixmap::fromImage(large));
    return both;
}

void setBackground(QWidget &window, const QPixmap &picture)
{
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Window, QBrush(picture));
    window.setPalette(palette);
}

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

}  // namespace ui_style
