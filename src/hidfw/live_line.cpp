/*
 * Redraws one terminal line in place: a carriage return, the new text, a clear of whatever a
 * longer earlier text left, a flush.
 */
#include "live_line.h"

#include "hidfw_texts.h"

namespace hidfw {

void live_line::draw(int percent, int done, int total)
{
    // The division rounds down: 99 fills 29 of 30 cells, so only 100 fills the bar.
    const int width = 30, filled = percent * width / 100;
    QString line =
        QString("\r[%1%2] %3%").arg(QString(filled, '#'), QString(width - filled, '.')).arg(percent, 3);
    if (total > 0)
        line += QStringLiteral("  ") + tr("waiting, %1 s left").arg((total - done) / 1000.0, 0, 'f', 1);
    out << line;
    clearRestOfLine(out, clearing);
    out.flush();
    shown = true;
}

void live_line::clear()
{
    if (shown) {
        out << '\r';
        clearRestOfLine(out, clearing);
        out.flush();
        shown = false;
    }
}

}  // namespace hidfw
