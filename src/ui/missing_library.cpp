#include "ui/missing_library.h"

#include <QMessageBox>
#include <QPushButton>

#include "i18n/lng.h"

namespace missing_library {

void showNotice()
{
    QMessageBox box(QMessageBox::Critical, lng::text(u"20002"), lng::text(u"20003"), QMessageBox::Ok,
                    nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(lng::text(u"20001"));
    box.exec();
}

}  // namespace missing_library
