#pragma once
// The live line of `hidfw upgrade` on a terminal: a bar with the percentage
// and, during a pause, the time left of it. It is rewritten in place and cleared
// before any other line is printed.

#include <QTextStream>

namespace hidfw {

class live_line
{
public:
    explicit live_line(QTextStream &out) : out(out) {}
    // `done` and `total`: milliseconds of the pause under way, or 0 and 0.
    void draw(int percent, int done = 0, int total = 0);
    void clear();

private:
    QTextStream &out;
    bool shown = false;
};

}  // namespace hidfw
