#pragma once
// The strict JSON a recording's lines are written in: one parser for the
// reader, which never reads at or past the end of the text it is given.

#include <string>
#include <utility>
#include <vector>

namespace recording {

// How deep a line's values may nest.
constexpr int kMaxDepth = 16;

// A parsed JSON value. Numbers keep their text, so that an integer is read
// exactly and a number's form can be checked; strings are UTF-16 code units,
// a lone surrogate written as \uXXXX included.
struct jvalue
{
    enum class kind { null, boolean, number, string, array, object };
    kind k = kind::null;
    bool b = false;
    std::string num;
    std::u16string str;
    std::vector<jvalue> items;
    std::vector<std::pair<std::string, jvalue>> members;

    const jvalue *member(const char *name) const
    {
        for (const auto &m : members)
            if (m.first == name)
                return &m.second;
        return nullptr;
    }
};

// Parses the one JSON value in [begin, end): RFC 8259, UTF-8 checked, no
// duplicate member names, nesting at most kMaxDepth deep. On failure
// `error` says why.
bool parseJson(const char *begin, const char *end, jvalue &out, std::string &error);

}  // namespace recording
