#pragma once
// The live line of `hidfw upgrade` on a terminal: a bar with the percentage
// and, during a pause, the time left of it. It is rewritten in place and cleared
// before any other line is printed.

#include <QTextStream>

#include "output.h"

namespace hidfw {

class live_line
{
public:
    explicit live_line(QTextStream &out) : out(out) {}
    // How the rest of the line is cleared after each drawing: as the
    // stream's route says (setEncoding).
    void setClearing(line_clearing how) { clearing = how; }
    // `done` and `total`: milliseconds of the pause under way, or 0 and 0.
    void draw(int percent, int done = 0, int total = 0);
    void clear();

private:
    QTextStream &out;
    line_clearing clearing = line_clearing::Escape;
    bool shown = false;
};

}  // namespace hidfw
