/*
 * Builds the main window's widget tree at pixel positions; only the title band's contents go
 * through a layout. Each widget gets its object name as it is made, then retranslateUi() fills in
 * the starting texts, and last the window's slots are connected by those names. Renaming an object
 * therefore silently cuts its button off from its slot.
 */
#include "tools_form.h"

namespace {

// Equal minimum and maximum sizes keep the layout from stretching the button beyond 22 x 22.
QPushButton *titleButton(QFrame *frame, const char *name)
{
    auto *b = new QPushButton(frame);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumSize(QSize(22, 22));
    b->setMaximumSize(QSize(22, 22));
    return b;
}

}  // namespace

void toolsClass::setupUi(QWidget *window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QString::fromUtf8("toolsClass"));
    window->resize(500, 300);
    QFont windowFont;
    windowFont.setBold(true);
    windowFont.setWeight(75);
    window->setFont(windowFont);

    frame_t = new QFrame(window);
    frame_t->setObjectName(QString::fromUtf8("frame_t"));
    frame_t->setGeometry(QRect(0, 0, 500, 43));
    frame_t->setMaximumSize(QSize(16777215, 49));
    frame_t->setFrameShape(QFrame::StyledPanel);
    frame_t->setFrameShadow(QFrame::Raised);

    horizontalLayout = new QHBoxLayout(frame_t);
    horizontalLayout->setSpacing(6);
    horizontalLayout->setContentsMargins(11, 11, 11, 11);
    horizontalLayout->setObjectName(QString::fromUtf8("horizontalLayout"));

    // Takes the spare width, which pushes the buttons to the right edge. It is item 0 of the
    // layout: tools::addSimulatedNotice() inserts its label at index 1, counting on that.
    horizontalSpacer = new QSpacerItem(382, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    pb_lng = titleButton(frame_t, "pb_lng");
    pb_lng->setFlat(false);
    horizontalLayout->addWidget(pb_lng);
    pb_minisize = titleButton(frame_t, "pb_minisize");
    horizontalLayout->addWidget(pb_minisize);
    pb_close = titleButton(frame_t, "pb_close");
    horizontalLayout->addWidget(pb_close);

    lb_value = new QLabel(window);
    lb_value->setObjectName(QString::fromUtf8("lb_value"));
    lb_value->setGeometry(QRect(400, 133, 41, 21));
    QFont valueFont;
    valueFont.setFamily(QString::fromUtf8("微软雅黑"));
    valueFont.setPointSize(10);
    valueFont.setBold(true);
    valueFont.setWeight(75);
    lb_value->setFont(valueFont);
    lb_value->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);

    lb_progress = new QLabel(window);
    lb_progress->setObjectName(QString::fromUtf8("lb_progress"));
    lb_progress->setGeometry(QRect(100, 160, 291, 31));
    // Child widgets inherit the window's bold font, so normal weight has to be set here
    // explicitly.
    QFont progressFont;
    progressFont.setBold(false);
    progressFont.setWeight(50);
    lb_progress->setFont(progressFont);
    lb_progress->setToolTipDuration(-1);

    lb_result = new QLabel(window);
    lb_result->setObjectName(QString::fromUtf8("lb_result"));
    lb_result->setGeometry(QRect(110, 70, 271, 51));
    QFont resultFont;
    resultFont.setFamily(QString::fromUtf8("微软雅黑"));
    resultFont.setPointSize(26);
    resultFont.setBold(false);
    resultFont.setItalic(false);
    resultFont.setWeight(50);
    lb_result->setFont(resultFont);

    progressbar = new QProgressBar(window);
    progressbar->setObjectName(QString::fromUtf8("progressbar"));
    // Ends at x 397 (100 + 297), just left of lb_value, which starts at 400.
    progressbar->setGeometry(QRect(100, 140, 297, 8));
    progressbar->setValue(0);
    // The percentage stands in lb_value instead: the animation sweeps the bar on its own, so the
    // two can differ during a run.
    progressbar->setTextVisible(false);

    pb_update = new QPushButton(window);
    pb_update->setObjectName(QString::fromUtf8("pb_update"));
    pb_update->setGeometry(QRect(190, 220, 134, 54));
    pb_update->setFont(windowFont);

    lb_fversion = new QLabel(window);
    lb_fversion->setObjectName(QString::fromUtf8("lb_fversion"));
    lb_fversion->setGeometry(QRect(200, 190, 121, 23));

    // Labels show texts from the upgrade file and the device: as written,
    // never as markup (an <img> would make the label load whatever it names).
    for (QLabel *label : {lb_value, lb_progress, lb_result, lb_fversion})
        label->setTextFormat(Qt::PlainText);

    retranslateUi(window);
    // Matches on_<object name>_<signal>: a click on pb_close reaches on_pb_close_clicked(). It
    // searches the window's children, so they must exist and be named by now.
    QMetaObject::connectSlotsByName(window);
}

// Starting texts only; tools then sets its own from the remembered keys. Calling this again would
// blank the status, result and version labels and put lb_value back to 0%.
void toolsClass::retranslateUi(QWidget *window)
{
    window->setWindowTitle(QCoreApplication::translate("toolsClass", "tools", nullptr));
    pb_lng->setText(QString());
    pb_minisize->setText(QString());
    pb_close->setText(QString());
    lb_value->setText(QCoreApplication::translate("toolsClass", "0%", nullptr));
    lb_progress->setText(QString());
    lb_result->setText(QString());
    pb_update->setText(QCoreApplication::translate("toolsClass", "Upgrade", nullptr));
    lb_fversion->setText(QString());
}
