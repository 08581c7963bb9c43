#pragma once
// Only one copy of the tool runs at a time for each user.
//
// On Windows the marker is a named 1-byte shared-memory segment, which lives
// in the logon session's namespace: another session's copy does not block.
// Elsewhere it is an exclusive lock on a file in a folder where only the
// user can create files: the runtime folder ($XDG_RUNTIME_DIR), else
// /run/user/<uid>, else the home folder (as a dot file). It goes with the
// process however that ends (a killed copy leaves nothing behind) and another
// user's copy never sees it, nor can another user make the marker unusable.

#include <QString>

#ifdef Q_OS_WIN
#include <QSharedMemory>
#endif

class single_instance
{
public:
    explicit single_instance(const QString &key = QStringLiteral("orvanta_tools"));
    ~single_instance();
    single_instance(const single_instance &) = delete;
    single_instance &operator=(const single_instance &) = delete;

    // True when this process now holds the marker; false when another copy
    // runs (or the marker cannot be made).
    bool acquire();

    // Where the marker lives: the segment's key, or the lock file's path.
    QString location() const;

private:
    QString key;
#ifdef Q_OS_WIN
    QSharedMemory guard;
#else
    int fd = -1;
#endif
};
