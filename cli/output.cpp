#include "output.h"

#include <QFileInfo>
#include <QTextCodec>
#include <QTextStream>

#include "console.h"

namespace hidfw {

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString linkRefusal(const QString &path)
{
    if (!QFileInfo(path).isSymLink())
        return QString();
    return QStringLiteral(
               "'%1' is a symbolic link; hidfw writes no file through a link, and leaves it as it is")
        .arg(path);
}

void setEncoding(QTextStream &out, text_kind kind)
{
    if (kind == text_kind::Json) {
        out.setCodec("UTF-8");
        return;
    }
    const unsigned page = console::outputCodePage();
    if (page == 0)
        return;  // the locale's encoding, QTextStream's own choice
    QTextCodec *codec = page == 65001 ? QTextCodec::codecForName("UTF-8")
                                      : QTextCodec::codecForName("CP" + QByteArray::number(page));
    if (codec)
        out.setCodec(codec);
}

void error(const QString &message)
{
    QTextStream err(stderr);
    setEncoding(err, text_kind::Human);
    err << "hidfw: " << printable(message) << '\n';
}

}  // namespace hidfw
