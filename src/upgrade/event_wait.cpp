#include "event_wait.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QThread>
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
    // The timer only wakes the dispatcher at the deadline. The wait sleeps in
    // the dispatcher rather than in a nested QEventLoop: once the application
    // has been asked to quit, every new QEventLoop returns at once and the
    // wait would spin.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    for (qint64 left = deadline - now(); left > 0; left = deadline - now()) {
        timer.start(int(left));
        ++pass_count;
        if (dispatcher)
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(quint64(left));  // no event dispatcher in this thread
    }
}
