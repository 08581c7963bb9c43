#pragma once
// Only one copy of the tool runs at a time. The marker is a named 1-byte
// shared-memory segment; nothing is ever stored in it.

#include <QSharedMemory>
#include <QString>

class single_instance
{
public:
    explicit single_instance(const QString &key = QStringLiteral("orvanta_tools"));

    // True when this process now holds the marker; false when another copy
    // runs (or the marker cannot be made).
    bool acquire();

private:
    QSharedMemory guard;
};
