#include "output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>
#include <QTextStream>

#include <map>
#include <memory>

#include "hidfw_texts.h"
#include "host/host_process.h"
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

namespace {

// Text for a Windows console: the stream's UTF-8 decoded and handed to
// WriteConsoleW as it comes. A write that fails is dropped, as on every
// stream of hidfw's.
class console_device : public QIODevice
{
public:
    explicit console_device(int fd) : fd(fd), decoder(QTextCodec::codecForName("UTF-8")->makeDecoder())
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    int descriptor() const { return fd; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // The decoder keeps a character cut between two writes for the next.
        const QString text = decoder->toUnicode(data, int(size));
        console::writeWide(fd, reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size()));
        return size;
    }

private:
    const int fd;
    const std::unique_ptr<QTextDecoder> decoder;
};

// One device per descriptor, kept to the process's end: a stream writes to
// its device up to its own end, and every stream ends before the process.
console_device &consoleDevice(int fd)
{
    static std::map<int, std::unique_ptr<console_device>> devices;
    std::unique_ptr<console_device> &d = devices[fd];
    if (!d)
        d = std::make_unique<console_device>(fd);
    return *d;
}

}  // namespace

QString shownPath(const QString &path)
{
    return printable(QDir::toNativeSeparators(path));
}

output_route routeFor(console::sink where, text_kind kind)
{
    const bool live = kind == text_kind::Live;
    switch (where) {
    case console::sink::Console:
        return {text_writer::WideConsole, text_encoding::Utf16,
                live ? line_clearing::ConsoleCall : line_clearing::None};
    case console::sink::EscapeConsole:
        return {text_writer::WideConsole, text_encoding::Utf16,
                live ? line_clearing::Escape : line_clearing::None};
    case console::sink::Terminal:
    case console::sink::Stream:
        break;
    }
    return {text_writer::Bytes, kind == text_kind::Json ? text_encoding::Utf8 : text_encoding::Locale,
            live && where == console::sink::Terminal ? line_clearing::Escape : line_clearing::None};
}

output_route setEncoding(QTextStream &out, text_kind kind)
{
    int fd = -1;
    if (const auto *file = qobject_cast<QFile *>(out.device()))
        fd = file->handle();
    else if (const auto *console = dynamic_cast<console_device *>(out.device()))
        fd = console->descriptor();
    console::sink where = fd >= 0 ? console::sinkOf(fd) : console::sink::Stream;
    // Only a live line needs escape sequences: no other output changes the
    // console's mode.
    if (where == console::sink::Console && kind == text_kind::Live && console::takeEscapes(fd))
        where = console::sink::EscapeConsole;
    const output_route route = routeFor(where, kind);
    switch (route.encoding) {
    case text_encoding::Locale:
        break;  // QTextStream's own choice
    case text_encoding::Utf8:
        out.setCodec("UTF-8");
        break;
    case text_encoding::Utf16:
        // The stream hands UTF-8 to the device, which writes UTF-16; the
        // codec after the device, as setDevice() takes the locale's again.
        out.setDevice(&consoleDevice(fd));
        out.setCodec("UTF-8");
        break;
    }
    return route;
}

console::notice noticeFor(const QString &text)
{
    // The locale's encoding (on Windows the ANSI code page), as text for
    // people goes to a stream.
    const QByteArray bytes = QTextCodec::codecForLocale()->fromUnicode(text);
    return {bytes.toStdString(), text.toStdU16String()};
}

void clearRestOfLine(QTextStream &out, line_clearing how)
{
    switch (how) {
    case line_clearing::None:
        break;
    case line_clearing::Escape:
        out << "\x1b[K";
        break;
    case line_clearing::ConsoleCall:
        out.flush();
        if (const auto *console = dynamic_cast<console_device *>(out.device()))
            console::clearToLineEnd(console->descriptor());
        break;
    }
}

void error(const QString &message)
{
    QTextStream err(stderr);
    setEncoding(err, text_kind::Human);
    err << "hidfw: " << printable(message) << '\n';
}

}  // namespace hidfw
