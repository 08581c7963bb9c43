// The compiled-in pictures and the style sheet: every path loads at its size
// as an 8-bit RGBA PNG, with its @2x twin at twice the size, and the sheet
// keeps its rules, order and format.

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QtTest>

namespace {

// One rule of the sheet as text; nothing inside the body is split into properties, so the tests
// search it as a string.
struct Rule
{
    QString selector;
    // Everything between the braces, untrimmed, so line ends and tabs are still in it.
    QString body;
};

// Splits a style sheet into its rules, comments removed.
QVector<Rule> parseRules(QString sheet)
{
    // Comments go first, because a brace inside one would throw off the search below. The lazy
    // match ends at the nearest closing mark, so text between two comments survives.
    sheet.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    QVector<Rule> rules;
    int pos = 0;
    // Each pass takes one brace pair: in "A{x}B{y}" the first finds braces at 1 and 3, stores A
    // with x, and goes on from 4. Text after the last complete pair is dropped, an unclosed rule
    // included.
    for (;;) {
        const int open = sheet.indexOf(QLatin1Char('{'), pos);
        if (open < 0)
            break;
        const int close = sheet.indexOf(QLatin1Char('}'), open);
        if (close < 0)
            break;
        rules.append({sheet.mid(pos, open - pos).trimmed(), sheet.mid(open + 1, close - open - 1)});
        pos = close + 1;
    }
    return rules;
}

// Gives the raw bytes. A path that cannot be opened yields an empty array, the same as an empty
// file, so callers check the content rather than an error.
QByteArray readResource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Mean luminance (0..255) of a picture laid on a white ground.
double meanLumaOnWhite(const QImage &picture)
{
    // RGB32 has no alpha, so clear pixels count as white (255) and half-clear ones blend towards
    // it. Without this ground, the colour stored under clear pixels would spoil the mean.
    QImage ground(picture.size(), QImage::Format_RGB32);
    ground.fill(Qt::white);
    QPainter p(&ground);
    p.drawImage(0, 0, picture);
    p.end();
    double sum = 0;
    for (int y = 0; y < ground.height(); ++y)
        for (int x = 0; x < ground.width(); ++x)
            sum += qGray(ground.pixel(x, y));
    // A null picture gives 0.0 / 0, which is NaN; comparisons with it are false, so glyphShades()
    // fails rather than passing on a missing file.
    return sum / (ground.width() * ground.height());
}

}  // namespace

// QtTest runs each _data slot first, then its namesake once per row. A failed check returns from
// that one call only, so the other rows still run.
class tst_resources : public QObject
{
    Q_OBJECT

private slots:
    void picture_data();
    void picture();
    void everyPictureHasItsTwin();
    void glyphShades_data();
    void glyphShades();
    void styleSheetFormat();
    void styleSheetRules_data();
    void styleSheetRules();
};

// Rows are named after the picture, so a failure names the file at fault. Only 1x pictures are
// listed; picture() derives the twin's path and size from each row.
void tst_resources::picture_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const QSize glyph(22, 22), button(134, 54);
    QTest::newRow("bg") << ":/image/bg" << QSize(500, 300);
    QTest::newRow("desk_icon") << ":/image/desk_icon" << QSize(48, 48);
    for (const char *s : {"pb_normal", "pb_hover", "pb_press", "pb_disabled"})
        QTest::newRow(s) << QStringLiteral(":/image/") + QLatin1String(s) << button;
    // Four glyphs times three shades make twelve rows, such as "min_hover". glyphShades_data()
    // repeats the glyph list, so a new glyph with shades belongs in both.
    for (const char *g : {"min", "max", "med", "close"})
        for (const char *shade : {"_normal", "_hover", "_press"}) {
            const QString name = QLatin1String(g) + QLatin1String(shade);
            QTest::newRow(qPrintable(name)) << QStringLiteral(":/image/") + name << glyph;
        }
    QTest::newRow("combobox") << ":/image/combobox" << glyph;
    QTest::newRow("progressbarBG") << ":/image/progressbarBG" << QSize(305, 12);
    QTest::newRow("progressbarSkin") << ":/image/progressbarSkin" << QSize(297, 8);
    // clang-format on
}

void tst_resources::picture()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    const QByteArray png = readResource(path);
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes. This check must come before
    // the at() calls below, which need a valid index.
    QVERIFY2(png.size() > 33, "resource missing or too short");
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // The chunk type follows the signature (8) and the chunk length (4), hence offset 12. Width
    // and height fill bytes 16 to 23, which puts bit depth at 24 and colour type at 25.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(quint8(png.at(24))), 8);  // bit depth
    QCOMPARE(int(quint8(png.at(25))), 6);  // colour type: RGBA

    // The header is read from the raw bytes because a decoded QImage may have another format than
    // the file. Decoding then shows that the whole picture loads.
    const QImage img(path);
    QVERIFY(!img.isNull());
    QCOMPARE(img.size(), size);
    QVERIFY(img.hasAlphaChannel());

    // The twin Qt takes above 1x: twice the size, the same format.
    const QString twinPath = path + QStringLiteral("@2x");
    const QByteArray twinPng = readResource(twinPath);
    QVERIFY2(twinPng.startsWith("\x89PNG\r\n\x1a\n"), qPrintable(twinPath));
    // Compares bit depth and colour type with those already checked above. A twin too short to
    // hold them gives a shorter slice and fails.
    QCOMPARE(twinPng.mid(24, 2), png.mid(24, 2));
    const QImage twin(twinPath);
    QCOMPARE(twin.size(), size * 2);
    QVERIFY(twin.hasAlphaChannel());
}

// A picture added later gets its twin too: every picture in the resources,
// whatever its name.
void tst_resources::everyPictureHasItsTwin()
{
    QStringList pictures, twins;
    // Without the Subdirectories flag the iterator lists only the direct entries of the folder.
    QDirIterator it(QStringLiteral(":/image"));
    while (it.hasNext()) {
        const QString path = it.next();
        (path.endsWith(QLatin1String("@2x")) ? twins : pictures) << path;
    }
    // Guards the loop below, which would pass without checking anything if the folder came up
    // empty.
    QVERIFY(pictures.size() > 1);
    for (const QString &path : qAsConst(pictures)) {
        const QString twin = path + QStringLiteral("@2x");
        QVERIFY2(twins.contains(twin), qPrintable(twin + QStringLiteral(" missing")));
        QCOMPARE(QImage(twin).size(), QImage(path).size() * 2);
    }
    // Each picture has its twin by now, so equal counts mean that no twin lacks its picture: a and
    // b with a@2x, b@2x and c@2x would give 3 against 2.
    QCOMPARE(twins.size(), pictures.size());
}

void tst_resources::glyphShades_data()
{
    // clang-format off
    QTest::addColumn<QString>("glyph");
    for (const char *g : {"min", "max", "med", "close"})
        QTest::newRow(g) << QString::fromLatin1(g);
    // clang-format on
}

// Normal, hover and press are ever darker on a light ground.
void tst_resources::glyphShades()
{
    QFETCH(QString, glyph);
    const QString base = QStringLiteral(":/image/") + glyph;
    const double normal = meanLumaOnWhite(QImage(base + QStringLiteral("_normal")));
    const double hover = meanLumaOnWhite(QImage(base + QStringLiteral("_hover")));
    const double press = meanLumaOnWhite(QImage(base + QStringLiteral("_press")));
    // Both steps are strict, so two equal shades fail too. The message shows the three means.
    QVERIFY2(normal > hover && hover > press,
             qPrintable(QStringLiteral("%1 > %2 > %3").arg(normal).arg(hover).arg(press)));
}

void tst_resources::styleSheetFormat()
{
    const QByteArray sheet = readResource(QStringLiteral(":/qss/qcef"));
    QVERIFY(!sheet.isEmpty());
    QVERIFY2(!sheet.startsWith("\xEF\xBB\xBF"), "no byte-order mark");
    // Decoding replaces invalid bytes with U+FFFD, so encoding again would give different bytes.
    QCOMPARE(QString::fromUtf8(sheet).toUtf8(), sheet);  // valid UTF-8
    // Equal counts here mean that no line feed lacks its carriage return; the next check rules out
    // a carriage return on its own. "a\r\nb\n" fails with 1 against 2.
    QCOMPARE(sheet.count("\r\n"), sheet.count('\n'));
    QCOMPARE(sheet.count('\r'), sheet.count('\n'));

    // Every line inside a rule is indented with one tab.
    const QList<QByteArray> lines = sheet.split('\n');
    bool inRule = false;
    for (QByteArray line : lines) {
        // Splitting at the line feed leaves the carriage return, which would hide a closing "{" or
        // "}". The loop variable is a copy, so the list stays as it was.
        line.chop(line.endsWith('\r') ? 1 : 0);
        if (line.endsWith('{')) {
            QVERIFY2(!line.startsWith('\t') && !line.startsWith(' '), line.constData());
            inRule = true;
        } else if (line == "}") {
            // Only a brace alone at the start of its line ends the rule. Until then comment lines
            // need the tab as well, and an empty line fails.
            inRule = false;
        } else if (inRule) {
            QVERIFY2(line.startsWith('\t') && !line.startsWith("\t "), line.constData());
        }
    }

    // The lb_progress rule carries its switched-off height, line-height and
    // padding-top in a comment.
    const QString text = QString::fromUtf8(sheet);
    // Searches the raw text, since parseRules() would drop the comment wanted here. The brace must
    // follow the selector directly, and the negated class runs across line ends without a dot
    // option.
    const QRegularExpression progress(QStringLiteral("QLabel#lb_progress\\{([^}]*)\\}"));
    const QRegularExpressionMatch m = progress.match(text);
    QVERIFY(m.hasMatch());
    const QRegularExpressionMatch comment =
        QRegularExpression(QStringLiteral("/\\*(.*?)\\*/"), QRegularExpression::DotMatchesEverythingOption)
            .match(m.captured(1));
    QVERIFY(comment.hasMatch());
    for (const char *prop : {"height:", "line-height:", "padding-top:"})
        QVERIFY2(comment.captured(1).contains(QLatin1String(prop)), prop);
    const QVector<Rule> rules = parseRules(text);
    auto lbProgress = std::find_if(rules.begin(), rules.end(), [](const Rule &r) {
        return r.selector == QLatin1String("QLabel#lb_progress");
    });
    // Returns before the iterator is dereferenced below if the rule was not found.
    QVERIFY(lbProgress != rules.end());
    // With comments removed, this shows that no height is in force; the bare word catches
    // line-height as well.
    QVERIFY(!lbProgress->body.contains(QLatin1String("height")));
    QVERIFY(lbProgress->body.contains(QLatin1String("margin-top: 5px;")));
}

void tst_resources::styleSheetRules_data()
{
    // clang-format off
    // Selector of each rule in file order, and the picture it shows, if any.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("picture");
    // The order matters, as a row's place becomes its index into the parsed rules. A rule added to
    // the sheet needs its row at the same place and a new total in styleSheetRules().
    const struct
    {
        const char *selector;
        const char *picture;
    } rules[] = {
        {"QPushButton#pb_update", "pb_normal"},
        {"QPushButton#pb_update:hover", "pb_hover"},
        {"QPushButton#pb_update:pressed", "pb_press"},
        {"QPushButton#pb_update:disabled", "pb_disabled"},
        {"QPushButton#pb_minisize", "min_normal"},
        {"QPushButton#pb_minisize:hover", "min_hover"},
        {"QPushButton#pb_minisize:pressed", "min_press"},
        {"QPushButton#pb_maxsize", "max_normal"},
        {"QPushButton#pb_maxsize:hover", "max_hover"},
        {"QPushButton#pb_maxsize:pressed", "max_press"},
        {"QPushButton#pb_normal", "med_normal"},
        {"QPushButton#pb_normal:hover", "med_hover"},
        {"QPushButton#pb_normal:pressed", "med_press"},
        {"QPushButton#pb_close", "close_normal"},
        {"QPushButton#pb_close:hover", "close_hover"},
        {"QPushButton#pb_close:pressed", "close_press"},
        {"QTextBrowser#tb_showMsg", ""},
        {"QTextBrowser#tb_showNum", ""},
        {"QLineEdit#le_cust", ""},
        {"QLineEdit#le_fversion", ""},
        {"QLineEdit#le_num", ""},
        {"QLineEdit#le_platform", ""},
        {"QTextEdit#le_remark", ""},
        {"QLineEdit#le_sversion", ""},
        {"QLabel#lb_value", ""},
        {"QLabel#lb_progress", ""},
        {"QLabel#lb_info", ""},
        {"QLabel#lb_fversion", ""},
        {"QLabel#lb_pass", ""},
        {"QPushButton#pb_lng", "combobox"},
        {"QPushButton#pb_lng:hover", "combobox"},
        {"QPushButton#pb_lng:pressed", "combobox"},
        {"QProgressBar", ""},
        {"QProgressBar::chunk", ""},
    };
    int i = 0;
    for (const auto &r : rules) {
        // The row name counts from 1 and the index from 0, so the last row is "34
        // QProgressBar::chunk" with index 33. An empty picture name becomes an empty path, meaning
        // no background image.
        QTest::addRow("%d %s", i + 1, r.selector) << i << QString::fromLatin1(r.selector) << (*r.picture ? QStringLiteral(":/image/") + QLatin1String(r.picture) : QString());
        ++i;
    }
    // clang-format on
}

void tst_resources::styleSheetRules()
{
    QFETCH(int, index);
    QFETCH(QString, selector);
    QFETCH(QString, picture);

    const QVector<Rule> rules = parseRules(QString::fromUtf8(readResource(QStringLiteral(":/qss/qcef"))));
    // Comes before at(index), so a short or unreadable sheet fails here instead of indexing past
    // the end.
    QCOMPARE(rules.size(), 34);
    QCOMPARE(rules.at(index).selector, selector);

    const QRegularExpressionMatch url =
        QRegularExpression(QStringLiteral("background-image:\\s*url\\(\"([^\"]*)\"\\)"))
            .match(rules.at(index).body);
    // No match counts as an empty path, so a rule listed without a picture fails if it gains a
    // quoted background image.
    QCOMPARE(url.hasMatch() ? url.captured(1) : QString(), picture);
    if (!picture.isEmpty())
        QVERIFY(!QImage(picture).isNull());
}

// Supplies main(). The moc include has to follow the class because a Q_OBJECT class declared in a
// .cpp file needs its generated code in the same unit.
QTEST_MAIN(tst_resources)
#include "tst_resources.moc"
