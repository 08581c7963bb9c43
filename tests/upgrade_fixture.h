#pragma once
// update.bin files for tests, laid out byte by byte from the file's offsets
// rather than through the tool's own record, so that a wrong offset in the
// record shows.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace fixture {

constexpr int kFileSize = 67200;
constexpr int kPayloadAt = 264;
constexpr int kIdentAt = 66083;
constexpr int kPayloadSizeAt = 66143;
constexpr int kCheckValueAt = 66151;

inline void putLittleEndian(QByteArray &b, int at, quint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// `ident` is written unit by unit, at most 30 units, 0 after it; a 30-unit
// ident therefore has no 0 unit.
inline QByteArray updateFile(qint64 imageCode, const QString &ident, qint64 payloadSize,
                             const QByteArray &payload = QByteArray(), quint32 checkValue = 0)
{
    QByteArray b(kFileSize, '\0');
    putLittleEndian(b, 0, quint64(imageCode), 8);
    for (int i = 0; i < payload.size() && i < kIdentAt - kPayloadAt; ++i)
        b[kPayloadAt + i] = payload.at(i);
    for (int i = 0; i < ident.size() && i < 30; ++i)
        putLittleEndian(b, kIdentAt + 2 * i, ident.at(i).unicode(), 2);
    putLittleEndian(b, kPayloadSizeAt, quint64(payloadSize), 8);
    putLittleEndian(b, kCheckValueAt, checkValue, 4);
    return b;
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace fixture
