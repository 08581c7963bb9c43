#pragma once
// The form of the main window: widget pointers only; Qt's parent-child
// ownership deletes the widgets with the window.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpacerItem>
#include <QtWidgets/QWidget>

class toolsClass
{
public:
    QFrame *frame_t = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QPushButton *pb_lng = nullptr;
    QPushButton *pb_minisize = nullptr;
    QPushButton *pb_close = nullptr;
    QLabel *lb_value = nullptr;
    QLabel *lb_progress = nullptr;
    QLabel *lb_result = nullptr;
    QProgressBar *progressbar = nullptr;
    QPushButton *pb_update = nullptr;
    QLabel *lb_fversion = nullptr;

    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);
};
