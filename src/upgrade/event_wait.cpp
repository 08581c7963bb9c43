#include "event_wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

event_wait::event_wait(monotonic_clock *c) : clock(c) {}

qint64 event_wait::now()
{
    if (clock)
        return clock->nowMs();
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return steady.elapsed();
}

void event_wait::waitMs(int ms)
{
    if (ms <= 0)
        return;
    const qint64 deadline = now() + ms;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (qint64 left = deadline - now(); left > 0; left = deadline - now()) {
        timer.start(int(left));
        loop.exec();
    }
}
