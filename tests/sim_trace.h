#pragma once
// The simulated library's trace, which is a recording: read with the
// recording reader, each call as one line of text, the way a divergence
// shows it, followed by the device count of a list it filled and its
// answer: `dcDevices filter=1:65440,1:65450 size=42102 count=1 ret=0`.
// A call still running, or one that never returns, ends in `ret=none`.

#include <QFile>
#include <QString>
#include <QStringList>

#include "recording/recording_reader.h"

namespace sim_trace {

// The calls of the trace file `path`; empty when there is none yet. A
// trace that the reader refuses fails the test that reads it.
inline QStringList calls(const QString &path, QString *error = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const std::string text = f.readAll().toStdString();
    recording::parsed rec;
    std::string why;
    if (!recording::parse_recording(text, rec, why)) {
        if (error)
            *error = QString::fromStdString(why);
        return {QStringLiteral("unreadable trace: ") + QString::fromStdString(why)};
    }
    QStringList out;
    for (const recording::line &l : rec.lines) {
        if (l.kind != recording::line_kind::call)
            continue;
        std::string s = recording::describe(l.call);
        if (l.ret_index == SIZE_MAX) {
            s += " ret=none";
        } else {
            const recording::line &ret = rec.lines[l.ret_index];
            if (ret.has_list)
                s += " count=" + std::to_string(ret.detail().list.count);
            s += " ret=" + std::to_string(ret.result);
        }
        out << QString::fromStdString(s);
    }
    return out;
}

}  // namespace sim_trace
