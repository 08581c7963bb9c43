/*
 * Brackets a run: the machine-wide lock is taken first and then the host is kept awake, and the
 * end undoes both in reverse. Two flags record what is held, so repeated calls do no harm. The
 * lock holder's description is also written and parsed here.
 */
#include "run_guard.h"

#include <QRegularExpression>
#include <QStringList>

bool host_run_guard::begin()
{
    if (!locked) {
        // A refusal returns before the host is touched, so a failed begin() leaves nothing to
        // undo.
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
    // A kept lock leaves its flag set, so the next begin() skips acquire() and goes on under the
    // same lock.
    if (locked && !keep_lock_after_end) {
        lock.release();
        locked = false;
    }
    // The request covers one end() only; the next one lets the lock go.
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

bool lock_holder::parse(const QString &words, lock_holder &into)
{
    // Words from another process: one short line of printable text.
    static const QRegularExpression form(QStringLiteral("^pid ([1-9][0-9]{0,9}), (.+), user (.+)$"));
    if (words.size() > 200)
        return false;
    // This must precede the match, because $ also matches before a final newline. Testing single
    // UTF-16 units also refuses characters outside the basic plane.
    for (const QChar c : words)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Other_Surrogate)
            return false;
    // The program part is greedy: "pid 7, a, user b, user c" gives program "a, user b" and user
    // "c".
    const QRegularExpressionMatch m = form.match(words);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const qint64 pid = m.captured(1).toLongLong(&ok);
    if (!ok)
        return false;
    into.identified = true;
    into.pid = pid;
    into.program = m.captured(2);
    into.user = m.captured(3);
    return true;
}
