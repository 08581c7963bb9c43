#include "tools.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include "device/devices_handler.h"
#include "i18n/accessible_texts.h"
#include "i18n/ui_language.h"
#include "ui/style.h"

tools::tools(QWidget *parent) : QWidget(parent)
{
    ui.setupUi(this);
    ui_style::styleLanguageButton(ui.pb_lng);
    ui.lb_result->hide();

    lng_menu = new QMenu(this);
    initLng();
    act_en = lng_menu->addAction(QStringLiteral("English"));
    act_cn = lng_menu->addAction(QString::fromUtf8("简体中文"));
    connect(act_cn, &QAction::triggered, this, &tools::slotLngCN);
    connect(act_en, &QAction::triggered, this, &tools::slotLngEN);

    ui.pb_lng->setFlat(true);
    connect(ui.pb_lng, &QPushButton::clicked, this, &tools::on_pb_popupmenu);
    refreshAccessibleTexts();

    setWindowFlags(Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    setWindowIcon(ui_style::icon(QStringLiteral(":/image/desk_icon")));

    initUpgrade();
}

tools::~tools()
{
    // The animation has no parent object; it goes with the window.
    delete progress_anim;
    lng::cn_list.clear();
    lng::en_list.clear();
}

QString tools::getLngText(text_key key) const
{
    return lng::text(key);
}

void tools::initLng()
{
    lng::selector = lng::selectorForLangId(uilang::userUiLanguageId());
}

void tools::refreshLngTexts()
{
    ui.lb_progress->setText(getLngText(progress_key));
    ui.lb_result->setText(getLngText(result_key));
    ui.pb_update->setText(getLngText(button_key));
}

bool dragTargetAccepted(const QPoint &target, int startDragDistance)
{
    return target.manhattanLength() > startDragDistance;
}

void tools::mousePressEvent(QMouseEvent *event)
{
    pressed = true;
    drag_offset = event->globalPos() - pos();
    QWidget::mousePressEvent(event);
}

void tools::mouseMoveEvent(QMouseEvent *event)
{
    if (pressed && event->buttons() != Qt::NoButton) {
        const QPoint target = event->globalPos() - drag_offset;
        if (dragTargetAccepted(target, QApplication::startDragDistance())) {
            move(target);
            drag_offset = event->globalPos() - pos();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void tools::mouseReleaseEvent(QMouseEvent *)
{
    pressed = false;
}

void tools::closeEvent(QCloseEvent *event)
{
    // The close button is disabled during a run; the window manager's close
    // (Alt+F4, the taskbar) must wait for the run's end just the same.
    if (running)
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void tools::on_pb_close_clicked()
{
    QCoreApplication::quit();
    // The device library goes now; the window itself is destroyed by main().
    delete dev;
    dev = nullptr;
}

void tools::on_pb_maxsize_clicked() {}

void tools::on_pb_minisize_clicked()
{
    showMinimized();
}

void tools::on_pb_popupmenu()
{
    lng_menu->move(QCursor::pos() + QPoint(48, -5));
    lng_menu->exec();
}

void tools::refreshAccessibleTexts()
{
    using accessible_texts::control;
    const std::pair<QWidget *, control> controls[] = {{ui.pb_lng, control::Language},
                                                      {ui.pb_minisize, control::Minimise},
                                                      {ui.pb_close, control::Close},
                                                      {ui.progressbar, control::Progress}};
    for (const auto &[widget, c] : controls) {
        const accessible_texts::texts t = accessible_texts::of(c, lng::selector);
        widget->setAccessibleName(t.name);
        widget->setAccessibleDescription(t.description);
    }
    if (lb_simulated) {
        const accessible_texts::texts t = accessible_texts::simulatedLibrary(lng::selector);
        lb_simulated->setText(
            lb_simulated->fontMetrics().elidedText(t.name, Qt::ElideRight, lb_simulated->maximumWidth()));
        lb_simulated->setAccessibleName(t.name);
        setAccessibleDescription(t.description);
    }
}

namespace {

// The band's room between the title drawn at its left (to x 180) and its
// three buttons, in the window's own pixels.
constexpr int kSimulatedNoticeRoom = 200;

}  // namespace

void tools::addSimulatedNotice()
{
    // Between the band's spacer and its buttons: right of the title the
    // background draws. Coloured on its own, so the style sheet stays as it is.
    lb_simulated = new QLabel(ui.frame_t);
    lb_simulated->setObjectName(QStringLiteral("lb_simulated"));
    lb_simulated->setStyleSheet(QStringLiteral("color: #f0a830;"));
    lb_simulated->setTextFormat(Qt::PlainText);
    // As wide as its text, and never over the title the background draws at
    // the band's left: the spacer takes the rest.
    lb_simulated->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    lb_simulated->setMaximumWidth(kSimulatedNoticeRoom);
    ui.horizontalLayout->insertWidget(1, lb_simulated);
    refreshAccessibleTexts();
}

void tools::slotLngCN()
{
    lng::selector = lng::Chinese;
    refreshLngTexts();
    refreshAccessibleTexts();
}

void tools::slotLngEN()
{
    lng::selector = lng::English;
    refreshLngTexts();
    refreshAccessibleTexts();
}
