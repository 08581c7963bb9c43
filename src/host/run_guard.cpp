/*
 * Orders what a run holds, and turns a holder's words into text and back. The guard keeps one flag
 * for each of its two holds, so repeated begin() and end() calls take and release nothing twice.
 * words() writes the form that parse() reads.
 */
#include "run_guard.h"

#include <QRegularExpression>
#include <QStringList>

machine_run_lock::machine_run_lock(const QString &p, const QString &n) : program(p), name(n) {}

machine_run_lock::~machine_run_lock()
{
    release();
}

bool host_run_guard::begin()
{
    // After an end() that kept the lock, this is skipped and only the awake hold is taken again.
    if (!locked) {
        if (!lock.acquire())
            return false;
        locked = true;
    }
    if (!awake_held) {
        awake.hold(QString());
        awake_held = true;
    }
    return true;
}

void host_run_guard::stage(const QString &text)
{
    if (awake_held)
        awake.setReason(text);
}

void host_run_guard::end()
{
    if (awake_held) {
        awake.release();
        awake_held = false;
    }
    if (locked && !keep_lock_after_end) {
        lock.release();
        locked = false;
    }
    // Good for one end(): unless set again, the next, at the latest the destructor's, releases the
    // lock.
    keep_lock_after_end = false;
}

QString lock_holder::text() const
{
    QStringList parts;
    if (pid > 0)
        parts << QStringLiteral("pid %1").arg(pid);
    if (identified && !program.isEmpty())
        parts << program;
    if (!user.isEmpty())
        parts << QStringLiteral("user %1").arg(user);
    return parts.join(QStringLiteral(", "));
}

QString lock_holder::words(qint64 pid, const QString &program)
{
    return QStringLiteral("pid %1, %2").arg(pid).arg(program);
}

bool lock_holder::isRunProgram(const QString &name)
{
    for (const char *p : kRunPrograms)
        if (name == QLatin1String(p))
            return true;
    return false;
}

bool lock_holder::parse(const QString &words, qint64 &pid, QString &program)
{
    // Words from another process, which may be anyone's: the whole of them
    // is a pid and one of the tool's program names, so nothing else they
    // say can pass for a fact.
    static const QRegularExpression form(QStringLiteral("\\Apid ([1-9][0-9]{0,9}), ([a-z_]{1,32})\\z"));
    // "pid 4242, hidfw" gives 4242 and hidfw; "pid 042, hidfw" fails on the leading zero.
    const QRegularExpressionMatch m = form.match(words);
    if (!m.hasMatch() || !isRunProgram(m.captured(2)))
        return false;
    bool ok = false;
    const qint64 said = m.captured(1).toLongLong(&ok);
    if (!ok)
        return false;
    // Written only once the checks have passed, so false leaves the caller's values alone.
    pid = said;
    program = m.captured(2);
    return true;
}
