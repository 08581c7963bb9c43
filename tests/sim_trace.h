#pragma once
// The simulated library's trace, which is a recording: read with the
// recording reader, each call as one line of text, the way a divergence
// shows it, followed by the device count of a list it filled and its
// answer: `dcDevices filter=1:65440,1:65450 size=42102 count=1 ret=0`.
// A call still running, or one that never returns, ends in `ret=none`.
//
// Each instance of the library that traces into a file (another process,
// or the library loaded again) appends a recording of its own, header
// first: a trace file is one or more recordings, one after the other.

#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

#include "recording/recording_reader.h"

namespace sim_trace {

// The recordings of the trace file `path`, in order; none when there is no
// file yet. False, with `error` saying why (and which run), when the reader
// refuses one of them.
inline bool runs(const QString &path, std::vector<recording::parsed> &out, QString *error = nullptr)
{
    out.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = f.readAll();
    // A header can only begin a line: inside a text its quotes are escaped.
    static const QByteArray kHeader = QByteArrayLiteral("{\"format\":\"orvanta-dc-recording\"");
    QList<int> starts;
    for (int at = 0; at < text.size();) {
        if (at == 0 || text.mid(at, kHeader.size()) == kHeader)
            starts << at;
        const int end = text.indexOf('\n', at);
        if (end < 0)
            break;
        at = end + 1;
    }
    for (int i = 0; i < starts.size(); ++i) {
        const int end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        recording::parsed rec;
        std::string why;
        if (!recording::parse_recording(text.mid(starts[i], end - starts[i]).toStdString(), rec, why)) {
            if (error)
                *error = QStringLiteral("run %1 of %2: %3").arg(i + 1).arg(path, QString::fromStdString(why));
            out.clear();
            return false;
        }
        out.push_back(std::move(rec));
    }
    return true;
}

// One call of a trace, read: its call line and its ret (none when the call
// never returned), and the run it belongs to.
struct traced_call
{
    const recording::line *call = nullptr;
    const recording::line *ret = nullptr;
    std::size_t run = 0;
};

// Every call of `runs`, in order; they point into `runs`.
inline std::vector<traced_call> callsOf(const std::vector<recording::parsed> &runs)
{
    std::vector<traced_call> out;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        for (const recording::line &l : runs[r].lines) {
            if (l.kind != recording::line_kind::call)
                continue;
            traced_call c;
            c.call = &l;
            c.ret = l.ret_index == recording::kNoLine ? nullptr : &runs[r].lines[l.ret_index];
            c.run = r;
            out.push_back(c);
        }
    }
    return out;
}

// A call as one line of text: `describe(call)`, ` count=N` when it filled
// a device list, ` ret=R` (` ret=none` without a ret).
inline QString describe(const traced_call &c)
{
    std::string s = recording::describe(c.call->call.unpack());
    if (!c.ret) {
        s += " ret=none";
    } else {
        if (c.ret->has_list)
            s += " count=" + std::to_string(c.ret->detail().list.count);
        s += " ret=" + std::to_string(c.ret->result);
    }
    return QString::fromStdString(s);
}

// The calls of the trace file `path` as lines of text; empty when there is
// none yet. A trace that the reader refuses gives one line saying so, which
// fails the test that compares it.
inline QStringList calls(const QString &path, QString *error = nullptr)
{
    std::vector<recording::parsed> rec;
    QString why;
    if (!runs(path, rec, &why)) {
        if (error)
            *error = why;
        return {QStringLiteral("unreadable trace: ") + why};
    }
    QStringList out;
    for (const traced_call &c : callsOf(rec))
        out << describe(c);
    return out;
}

}  // namespace sim_trace
