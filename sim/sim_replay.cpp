/*
 * Plays a parsed recording back against the program's calls, with one cursor over its lines,
 * `pos`, and one time base, `anchor`. load must succeed first, since it fills the lines and sizes
 * the table of answer times. on_call matches a call with the next recorded one and stamps when it
 * was answered; tick passes rets and posts events between calls, timed from those stamps, and
 * stops at the next call line. Once a divergence or an ending is noted, neither moves the cursor
 * again.
 */
#include "sim_replay.h"

#include <cstdlib>

#include "sim_platform.h"

namespace dcsim {

bool replay::load(const std::string &path, const std::string &pace_text, std::string &why)
{
    if (!pace_text.empty()) {
        char *end = nullptr;
        const double p = std::strtod(pace_text.c_str(), &end);
        // Written as !(p >= 0.001) so that "nan", which strtod accepts, is refused too; p < 0.001
        // would let it through. An empty text leaves the pace as it was.
        if (end == pace_text.c_str() || *end != '\0' || !(p >= 0.001) || p > 1e9) {
            why = "LIBDC_SIM_REPLAY_PACE \"" + pace_text + "\" is not a number from 0.001 to 1e9";
            return false;
        }
        pace = p;
    }
    // Read a chunk at a time: the file is never held whole beside its lines.
    input_file f;
    std::string refused;
    if (!f.open(path, refused)) {
        why = "cannot read the file (" + refused + ")";
        return false;
    }
    const bool parsed =
        recording::parse_recording([&f](char *into, std::size_t room) { return f.read(into, room); }, rec,
                                   why);
    if (!parsed)
        return false;
    std::size_t calls = 0;
    for (const recording::line &l : rec.lines)
        calls += l.kind == recording::line_kind::call;
    // Indexed by a call's id less one, so the ids must run from 1 to the number of calls.
    answered.assign(calls, -1);
    return true;
}

// The recorded distance from the line before `line` to it, at the pace.
int64_t replay::scaled_ns(std::size_t line) const
{
    const int64_t before = line > 1 ? rec.lines[line - 1].ms_us : rec.lines[line].ms_us;
    // At pace 2 a gap of 5000 us becomes 5000 * 1000 / 2 = 2500000 ns.
    const int64_t us = rec.lines[line].ms_us - before;
    // Capped at about 30 years, which stays inside int64 added to now.
    const double ns = double(us) * 1000.0 / pace;
    // Times that stand still or run backwards give no delay.
    return us > 0 ? int64_t(ns < 1e18 ? ns : 1e18) : 0;
}

bool replay::pending() const
{
    return !stopped() && pos < rec.lines.size() && rec.lines[pos].kind != recording::line_kind::call;
}

int replay::calls_left() const
{
    // A call that diverged still counts, as the cursor stays on it.
    int n = 0;
    for (std::size_t i = pos; i < rec.lines.size(); ++i)
        n += rec.lines[i].kind == recording::line_kind::call;
    return n;
}

int64_t replay::tick(int64_t now, const std::function<void(uint16_t)> &post)
{
    if (!started) {
        started = true;
        anchor = now;
    }
    while (!stopped() && pos < rec.lines.size()) {
        const recording::line &l = rec.lines[pos];
        switch (l.kind) {
        case recording::line_kind::call:
            return INT64_MAX;  // the program's turn
        case recording::line_kind::ret:
            if (answered[l.id - 1] < 0)
                return INT64_MAX;
            // Events after a ret are timed from the moment its call was answered, not from this
            // tick, which may come later.
            anchor = answered[l.id - 1];
            break;
        case recording::line_kind::event: {
            const int64_t due = anchor + scaled_ns(pos);
            if (now < due)
                return due;
            post(l.code);
            // The due time, not `now`, so a late tick adds no drift: with events 10 ms apart from
            // anchor 0, a tick at 25 ms posts both, at 10 and 20.
            anchor = due;
            break;
        }
        default:
            break;
        }
        ++pos;
    }
    return INT64_MAX;
}

replay::answer replay::on_call(const recording::call_args &actual, int64_t now,
                               const std::function<void(uint16_t)> &post, std::string &said)
{
    answer a;
    if (stopped())
        return a;
    if (!started) {
        started = true;
        anchor = now;
    }
    // The program has moved on: what the recording had before this call
    // happens now.
    while (pos < rec.lines.size() && rec.lines[pos].kind != recording::line_kind::call) {
        if (rec.lines[pos].kind == recording::line_kind::event)
            post(rec.lines[pos].code);
        ++pos;
    }
    std::string recorded;
    // Past the end of a cut recording nothing can be compared, so this is an ending; past the end
    // of a complete one, an extra call is a divergence.
    if (pos == rec.lines.size() && !rec.complete) {
        ending = "the recording ends before this call (it was cut short): " + recording::describe(actual);
        said = "replay ended: " + ending;
        a.kind = verdict::ended;
        return a;
    }
    if (pos == rec.lines.size()) {
        recorded = "nothing (the recording has no more calls)";
    } else if (const recording::call_args next = rec.lines[pos].call.unpack();
               !recording::same_call(next, actual)) {
        recorded = recording::describe(next);
    } else {
        const recording::line &call = rec.lines[pos];
        // This stamp is what lets tick pass the call's ret line.
        answered[call.id - 1] = now;
        anchor = now;
        ++pos;
        if (call.ret_index == recording::kNoLine) {
            // The recorded call never returned, or the recording was cut
            // inside it: a diagnosis ends here, it does not hang.
            ending = "the recording ends inside this call, on line " + std::to_string(call.number)
                     + " (it has no ret): " + recording::describe(actual);
            said = "replay ended: " + ending;
            a.kind = verdict::ended;
            return a;
        }
        a.kind = verdict::answer;
        // Points into the recording's own lines, so it holds only while this replay keeps them.
        a.ret = &rec.lines[call.ret_index];
        a.result = a.ret->result;
        return a;
    }
    const std::string where = pos < rec.lines.size()
                                  ? "recording line " + std::to_string(rec.lines[pos].number)
                                  : "the recording's end";
    divergence =
        "replay diverged at " + where + ": recorded " + recorded + "; actual " + recording::describe(actual);
    said = divergence;
    return a;
}

}  // namespace dcsim
