#pragma once
// Replay of a recording (LIBDC_SIM_REPLAY): each call is answered from the
// recording in its order, the recorded device events come at their
// recorded distances divided by the pace, and the first call that is not
// the recording's next is a divergence, after which every call answers 1.
// A recording that was cut (a call without its ret, or no unload at its
// end) ends the replay where it ends: that call, or the first call past
// the end, answers 1 and so does every later one; nothing waits for good.
// Runs under the library's lock.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recording/recording_reader.h"

namespace dcsim {

class replay
{
public:
    // Reads the recording; false with `why` when it cannot be replayed.
    bool load(const std::string &path, const std::string &pace_text, std::string &why);
    const std::string &notice() const { return rec.notice; }

    enum class verdict { answer, diverged, ended };
    struct answer
    {
        verdict kind = verdict::diverged;
        int32_t result = 1;
        const recording::line *ret = nullptr;  // the recorded ret, for its out
    };
    // The program's call: the recorded answer, a divergence or the
    // recording's end (said once, in `said`: the line for stderr and the
    // trace).
    answer on_call(const recording::call_args &actual, int64_t now, const std::function<void(uint16_t)> &post,
                   std::string &said);
    // The event thread's turn: posts the events that are due and answers
    // the steady-clock time of the next one, INT64_MAX for none.
    int64_t tick(int64_t now, const std::function<void(uint16_t)> &post);
    bool pending() const;

    bool diverged() const { return !divergence.empty(); }
    const std::string &first_divergence() const { return divergence; }
    bool ended() const { return !ending.empty(); }
    const std::string &where_it_ended() const { return ending; }
    bool stopped() const { return diverged() || ended(); }
    // Recorded calls not replayed yet.
    int calls_left() const;

    // The flash as the replayed erases and blocks left it.
    std::vector<unsigned char> flash;

private:
    int64_t scaled_ns(std::size_t line) const;

    recording::parsed rec;
    double pace = 1.0;
    std::size_t pos = 1;  // the next line to play; line 0 is the header
    int64_t anchor = 0;   // when the line before pos was played
    bool started = false;
    std::vector<int64_t> answered;  // per call, by its id less one: when it was answered, -1 before
    std::string divergence;
    std::string ending;
};

}  // namespace dcsim
