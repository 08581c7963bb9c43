/*
 * Prepares what hidfw prints for a terminal or for a JSON reader. Text for people goes through
 * printable(), directly or by way of shownPath(), while jsonLine() does its own escaping so that
 * the result stays valid JSON. linkRefusal() only words the refusal; stopping the write is up to
 * the caller. A stream needs setEncoding() before its first text, as error() does.
 */
#include "output.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QTextStream>

#include "console.h"
#include "device/host_process.h"
#include "hidfw_texts.h"
#include "terminal_text.h"

namespace hidfw {

QString printable(const QString &text)
{
    return host_process::terminalText(text);
}

QString jsonLine(const QJsonObject &o)
{
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(text.size());
    // Outside JSON's strings there is only ASCII that is never hidden.
    for (int i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        int units = 1;
        // A lone surrogate does not match and is judged by itself, as one unit.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (dc::hiddenCharacter(c)) {
            for (int k = 0; k < units; ++k)
                out += QStringLiteral("\\u%1").arg(text[i + k].unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += text.midRef(i, units);
        }
        i += units - 1;
    }
    return out;
}

QString linkRefusal(const QString &path)
{
    if (!QFileInfo(path).isSymLink())
        return QString();
    return tr("'%1' is a symbolic link; hidfw writes no file through a link, and leaves it as it is")
        .arg(shownPath(path));
}

QString shownPath(const QString &path)
{
    return printable(QDir::toNativeSeparators(path));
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
    // Page 65001 is Windows' number for UTF-8; another page is looked up by name, 850 as "CP850".
    // If Qt has no such codec, the stream keeps its default.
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
