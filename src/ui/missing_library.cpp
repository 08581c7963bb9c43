/*
 * Builds a parentless critical box and blocks in exec() until it closes; OK is relabelled so its
 * caption comes from the program's own text table.
 */
#include "ui/missing_library.h"

#include <QMessageBox>
#include <QPushButton>

#include "i18n/lng.h"
#include "i18n/text_keys.h"

namespace missing_library {

void showNotice()
{
    QMessageBox box(QMessageBox::Critical, lng::text(keys::BoxTitle), lng::text(keys::LibraryMissing),
                    QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(lng::text(keys::BoxOk));
    box.exec();
}

}  // namespace missing_library
