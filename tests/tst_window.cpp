// Main window on the offscreen platform: the form, the frameless flag,
// dragging, the language menu and switch, closing.

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include "i18n/lng.h"
#include "ui/tools.h"

class tst_window : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void constructionWarnsOnlyOfUnconnectedSlots();
    void form_data();
    void form();
    void framelessAndHiddenResult();
    void languageButtonAloneIsFusion();
    void slotsInOrder();
    void menuEntries();
    void menuOpensBesideCursor();
    void dragRule_data();
    void dragRule();
    void dragMovesWindow_data();
    void dragMovesWindow();
    void languageSwitchKeepsFixedTexts();
    void screenReaderTextsFollowLanguage();
    void simulatedLibrarySaysSo();
    void closeEndsEventLoopWithZero();
    void destructorEmptiesTables();

private:
    void sendMouse(QWidget *w, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                   Qt::MouseButtons buttons);
};

namespace {

QStringList captured;
void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // The offscreen platform on Windows has no font folder and says so at
    // each font lookup: a fact of the test platform, not of the window.
    if (msg.startsWith(QLatin1String("QFontDatabase: Cannot find font directory")))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg)
        captured << msg;
}

}  // namespace

// Building the window warns of nothing but the two slots that the window's
// slot list names and no signal matches (a contract: the slots stay, and Qt
// says so once per window).
void tst_window::constructionWarnsOnlyOfUnconnectedSlots()
{
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    {
        tools w;
        w.show();
        QCoreApplication::processEvents();
    }
    qInstallMessageHandler(previous);
    const QStringList expected = {
        "QMetaObject::connectSlotsByName: No matching signal for on_pb_maxsize_clicked()",
        "QMetaObject::connectSlotsByName: No matching signal for on_pb_popupmenu()",
    };
#ifndef Q_OS_WIN
    // On Linux, where a window is often started from a terminal, the places
    // looked at for a missing update.bin (none here) go to stderr.
    QStringList besides;
    for (const QString &line : captured)
        if (!line.startsWith(QStringLiteral("orvanta_tools: no update.bin found; looked for ")))
            besides << line;
    QVERIFY2(besides.size() == captured.size() - 1, qPrintable(captured.join(QLatin1Char('\n'))));
    captured = besides;
#endif
    QVERIFY2(captured == expected, qPrintable(captured.join(QLatin1Char('\n'))));
}

void tst_window::initTestCase()
{
    qputenv("LANG", "en_US.UTF-8");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
}

void tst_window::init()
{
    lng::loadTables();
    lng::selector = lng::English;
}

void tst_window::form_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("frame_t") << "frame_t"
                             << "QFrame" << QRect(0, 0, 500, 43);
    QTest::newRow("lb_value") << "lb_value"
                              << "QLabel" << QRect(400, 133, 41, 21);
    QTest::newRow("lb_progress") << "lb_progress"
                                 << "QLabel" << QRect(100, 160, 291, 31);
    QTest::newRow("lb_result") << "lb_result"
                               << "QLabel" << QRect(110, 70, 271, 51);
    QTest::newRow("progressbar") << "progressbar"
                                 << "QProgressBar" << QRect(100, 140, 297, 8);
    QTest::newRow("pb_update") << "pb_update"
                               << "QPushButton" << QRect(190, 220, 134, 54);
    QTest::newRow("lb_fversion") << "lb_fversion"
                                 << "QLabel" << QRect(200, 190, 121, 23);
    // clang-format on
}

void tst_window::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    tools w;
    auto *child = w.findChild<QWidget *>(name);
    QVERIFY(child);
    QCOMPARE(QString(child->metaObject()->className()), className);
    QCOMPARE(child->parentWidget(), static_cast<QWidget *>(&w));
    QCOMPARE(child->geometry(), geometry);
}

void tst_window::framelessAndHiddenResult()
{
    tools w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowFlags() & ~Qt::WindowType_Mask, Qt::FramelessWindowHint);
    QVERIFY(w.isWindow());
    QCOMPARE(w.size(), QSize(500, 300));
    QCOMPARE(w.objectName(), QString("toolsClass"));
    QCOMPARE(w.windowTitle(), QString("tools"));
    QVERIFY(w.autoFillBackground());
    QVERIFY(!w.form().lb_result->isVisible());
    QVERIFY(w.form().lb_value->isVisible());
    QVERIFY(w.form().pb_lng->isFlat());
    QVERIFY(!w.form().progressbar->isTextVisible());
    // The three title-bar buttons sit at the right end, close rightmost.
    const int closeX = w.form().pb_close->geometry().x();
    QVERIFY(w.form().pb_minisize->geometry().x() < closeX);
    QVERIFY(w.form().pb_lng->geometry().x() < w.form().pb_minisize->geometry().x());
    QCOMPARE(w.form().pb_close->geometry().right(), w.form().frame_t->contentsRect().right() - 11);
}

// A contract: the window keeps every slot of its list, in order, those that
// nothing connects (on_pb_maxsize_clicked, on_valueChanged) included.
// The language button is drawn over Fusion (a native style frames it); the
// rest of the window, its menu and the message box keep the platform's style.
void tst_window::languageButtonAloneIsFusion()
{
    tools w;
    QCOMPARE(w.form().pb_lng->style()->objectName().toLower(), QStringLiteral("fusion"));
    QVERIFY(w.form().pb_lng->style() != QApplication::style());
    for (QWidget *other :
         {static_cast<QWidget *>(&w), static_cast<QWidget *>(w.form().pb_update),
          static_cast<QWidget *>(w.form().pb_close), static_cast<QWidget *>(w.languageMenu())})
        QCOMPARE(other->style(), QApplication::style());
}

void tst_window::slotsInOrder()
{
    const QStringList expected = {"on_pb_close_clicked()",
                                  "on_pb_maxsize_clicked()",
                                  "on_pb_minisize_clicked()",
                                  "on_pb_update_clicked()",
                                  "on_valueChanged(int)",
                                  "on_pb_popupmenu()",
                                  "slotLngCN()",
                                  "slotLngEN()"};
    const QMetaObject &mo = tools::staticMetaObject;
    QStringList found;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        found << QString::fromLatin1(mo.method(i).methodSignature());
    QCOMPARE(found, expected);
    QCOMPARE(QString(mo.className()), QString("tools"));
}

void tst_window::menuEntries()
{
    tools w;
    const QList<QAction *> actions = w.languageMenu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QString("English"));
    QCOMPARE(actions.at(1)->text(), QString::fromUtf8("简体中文"));

    actions.at(1)->trigger();
    QCOMPARE(lng::selector, int(lng::Chinese));
    actions.at(0)->trigger();
    QCOMPARE(lng::selector, int(lng::English));
}

void tst_window::menuOpensBesideCursor()
{
    tools w;
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCursor::setPos(400, 300);
    const QPoint cursor = QCursor::pos();
    QPoint shownAt;
    QStringList entries;
    QTimer::singleShot(50, [&] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            shownAt = popup->pos();
            for (QAction *a : static_cast<QMenu *>(popup)->actions())
                entries << a->text();
            popup->close();
        }
    });
    QTest::mouseClick(w.form().pb_lng, Qt::LeftButton);
    QCOMPARE(entries, QStringList({"English", QString::fromUtf8("简体中文")}));
    QCOMPARE(shownAt, cursor + QPoint(48, -5));
}

void tst_window::dragRule_data()
{
    // clang-format off
    QTest::addColumn<QPoint>("target");
    QTest::addColumn<bool>("accepted");
    const int d = QApplication::startDragDistance();
    QTest::newRow("origin") << QPoint(0, 0) << false;
    QTest::newRow("at the distance") << QPoint(d, 0) << false;
    QTest::newRow("split at the distance") << QPoint(d - 1, 1) << false;
    QTest::newRow("one past") << QPoint(d + 1, 0) << true;
    QTest::newRow("negative far") << QPoint(-d - 1, 0) << true;
    QTest::newRow("far away") << QPoint(300, 200) << true;
    // clang-format on
}

void tst_window::dragRule()
{
    QFETCH(QPoint, target);
    QFETCH(bool, accepted);
    QCOMPARE(dragTargetAccepted(target, QApplication::startDragDistance()), accepted);
}

void tst_window::sendMouse(QWidget *w, QEvent::Type type, const QPoint &global, Qt::MouseButton button,
                           Qt::MouseButtons buttons)
{
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void tst_window::dragMovesWindow_data()
{
    // clang-format off
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
    // clang-format on
}

void tst_window::dragMovesWindow()
{
    QFETCH(int, button);
    const auto b = Qt::MouseButton(button);
    tools w;
    w.move(200, 150);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.pos(), QPoint(200, 150));

    const QPoint grab = w.pos() + QPoint(250, 100);
    sendMouse(&w, QEvent::MouseButtonPress, grab, b, b);
    sendMouse(&w, QEvent::MouseMove, grab + QPoint(30, 20), Qt::NoButton, b);
    QCOMPARE(w.pos(), QPoint(230, 170));

    // Towards the origin: the last accepted position holds.
    sendMouse(&w, QEvent::MouseMove, QPoint(250, 100) + QPoint(1, 1), Qt::NoButton, b);
    QCOMPARE(w.pos(), QPoint(230, 170));

    // Moving without a held button does nothing, nor after a release.
    sendMouse(&w, QEvent::MouseMove, grab + QPoint(60, 60), Qt::NoButton, Qt::NoButton);
    QCOMPARE(w.pos(), QPoint(230, 170));
    sendMouse(&w, QEvent::MouseButtonRelease, grab, b, Qt::NoButton);
    sendMouse(&w, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, b);
    QCOMPARE(w.pos(), QPoint(230, 170));
}

void tst_window::languageSwitchKeepsFixedTexts()
{
    tools w;
    QCOMPARE(w.form().lb_value->text(), QString("0%"));

    QMetaObject::invokeMethod(&w, "slotLngCN");
    QCOMPARE(lng::selector, int(lng::Chinese));
    QCOMPARE(w.form().lb_progress->text(), lng::text(w.progressKey()));
    QCOMPARE(w.form().lb_result->text(), lng::text(w.resultKey()));
    QCOMPARE(w.form().pb_update->text(), lng::text(w.buttonKey()));
    QCOMPARE(w.form().lb_value->text(), QString("0%"));
    QCOMPARE(w.windowTitle(), QString("tools"));
    QCOMPARE(w.languageMenu()->actions().at(0)->text(), QString("English"));

    QMetaObject::invokeMethod(&w, "slotLngEN");
    QCOMPARE(w.form().pb_update->text(), lng::text(w.buttonKey()));
    QCOMPARE(w.form().lb_progress->text(), lng::text(w.progressKey()));
}

// The controls without a text have a name and a description for screen
// readers, in the window's language, and nothing visible changes for it.
// With the simulated device library beside it (as here), the window says so
// in its title band and in its accessible description, in the current
// language, between the title and the buttons; the rest stays as it is.
// (With another library it says nothing: tst_look, with a stand-in.)
void tst_window::simulatedLibrarySaysSo()
{
    tools w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLabel *notice = w.simulatedNotice();
    QVERIFY(notice);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->parentWidget(), static_cast<QWidget *>(w.form().frame_t));
    QCOMPARE(notice->textFormat(), Qt::PlainText);
    const QRect room(180, 0, w.form().pb_lng->geometry().x() - 180, w.form().frame_t->height());
    QVERIFY2(room.contains(notice->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                               .arg(notice->x())
                                                               .arg(notice->y())
                                                               .arg(notice->width())
                                                               .arg(notice->height())));
    QMetaObject::invokeMethod(&w, "slotLngEN");
    // Whole where the font lets it fit (a platform without fonts elides it).
    QVERIFY(notice->text() == QString("Simulated device")
            || notice->fontMetrics().horizontalAdvance(QString("Simulated device")) > notice->maximumWidth());
    QCOMPARE(notice->accessibleName(), QString("Simulated device"));
    QCOMPARE(w.accessibleDescription(),
             QString("The simulated device library is loaded: an upgrade here touches no real device."));
    QMetaObject::invokeMethod(&w, "slotLngCN");
    QCOMPARE(notice->accessibleName(), QString::fromUtf8("模拟设备"));
    QCOMPARE(w.accessibleDescription(),
             QString::fromUtf8("已加载模拟设备库：在这里升级不会触及任何真实设备。"));
    // The three buttons keep their places at the band's right end.
    QCOMPARE(w.form().pb_close->geometry().right(), w.form().frame_t->contentsRect().right() - 11);
}

void tst_window::screenReaderTextsFollowLanguage()
{
    tools w;
    const QList<QWidget *> controls = {w.form().pb_lng, w.form().pb_minisize, w.form().pb_close,
                                       w.form().progressbar};
    auto spoken = [&controls] {
        QStringList texts;
        for (QWidget *c : controls) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(c);
            if (!a)
                return QStringList();
            texts << a->text(QAccessible::Name) << a->text(QAccessible::Description);
        }
        return texts;
    };
    QMetaObject::invokeMethod(&w, "slotLngEN");
    const QStringList english = spoken();
    QCOMPARE(english.size(), 8);
    QCOMPARE(english.at(0), QString("Language"));
    QCOMPARE(english.at(2), QString("Minimise"));
    QCOMPARE(english.at(4), QString("Close"));
    QCOMPARE(english.at(6), QString("Upgrade progress"));
    for (const QString &t : english)
        QVERIFY(!t.isEmpty());
    QCOMPARE(QSet<QString>(english.begin(), english.end()).size(), english.size());

    QMetaObject::invokeMethod(&w, "slotLngCN");
    const QStringList chinese = spoken();
    QCOMPARE(chinese.size(), 8);
    for (int i = 0; i < chinese.size(); ++i) {
        QVERIFY2(chinese.at(i) != english.at(i), qPrintable(chinese.at(i)));
        QVERIFY(std::any_of(chinese.at(i).begin(), chinese.at(i).end(),
                            [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; }));
    }
    QCOMPARE(chinese.at(0), QString::fromUtf8("语言"));
    QMetaObject::invokeMethod(&w, "slotLngEN");
    QCOMPARE(spoken(), english);

    // Nothing shows: no caption on the icon buttons, no tooltips, the bar's
    // text as before.
    for (QWidget *c : controls)
        QVERIFY(c->toolTip().isEmpty());
    QVERIFY(w.form().pb_lng->text().isEmpty());
    QVERIFY(w.form().pb_minisize->text().isEmpty());
    QVERIFY(w.form().pb_close->text().isEmpty());
}

void tst_window::closeEndsEventLoopWithZero()
{
    tools w;
    w.show();
    QTimer::singleShot(0, w.form().pb_close, [&w] { QTest::mouseClick(w.form().pb_close, Qt::LeftButton); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
}

// A contract: the window's destructor empties both tables.
void tst_window::destructorEmptiesTables()
{
    {
        tools w;
        QVERIFY(!lng::en_list.isEmpty());
    }
    QVERIFY(lng::en_list.isEmpty());
    QVERIFY(lng::cn_list.isEmpty());
    QCOMPARE(lng::text(u"10001"), QString());
}

QTEST_MAIN(tst_window)
#include "tst_window.moc"
