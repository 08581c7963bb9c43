#include "event_wait.h"

#include <climits>

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

event_wait::event_wait(monotonic_clock *c) : clock(c) {}

qint64 event_wait::nowNs()
{
    if (clock)
        return clock->nowMs() * 1000000;
    static QElapsedTimer steady = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Nanoseconds, not milliseconds: two readings rounded down to the
    // millisecond can be 200 apart when only 199.1 ms have passed.
    return steady.nsecsElapsed();
}

void event_wait::waitMs(int ms)
{
    if (ms <= 0)
        return;
    const qint64 start = nowNs();
    auto passed = [&] { return (nowNs() - start) / 1000000; };  // whole milliseconds, rounded down
    // The timer only wakes the dispatcher at the deadline. The wait sleeps in
    // the dispatcher rather than in a nested QEventLoop: once the application
    // has been asked to quit, every new QEventLoop returns at once and the
    // wait would spin.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // A second, coarse wake a little after the deadline. On Windows a short
    // precise timer is a multimedia timer whose event can get lost (seen
    // under Wine within a few hundred waits of 1 to 20 ms); a coarse one of
    // 20 ms or more is a plain window-message timer, which is not.
    constexpr int kGuardMs = 25;
    QTimer guard;
    guard.setSingleShot(true);
    guard.setTimerType(Qt::CoarseTimer);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    for (qint64 left = ms - passed(); left > 0; left = ms - passed()) {
        timer.start(int(left));
        guard.start(int(qMin<qint64>(left + kGuardMs, INT_MAX)));
        ++pass_count;
        if (dispatcher)
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(quint64(left));  // no event dispatcher in this thread
    }
}
