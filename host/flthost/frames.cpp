/*
 * Turns the text of a frame list into frame numbers in three passes: every comma-separated term is
 * parsed and counted, then the terms are expanded, then a sorted copy is searched for a repeat. A
 * form or limit error leaves the caller's vector as it was, while a repeated frame is found only
 * after the vector has been filled.
 */
#include "frames.h"

#include "cli.h"
#include "report.h"

#include <algorithm>

namespace {

struct Term {
    uint64_t first = 0, last = 0, step = 1;
};

// Without a dash, last equals first and step stays 1. "1-10x2" gives first 1, last 10, step 2.
bool ParseTerm(const std::string& text, Term& term) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (!ParseCount(text, term.first)) return false;
        term.last = term.first;
        return true;
    }
    const size_t times = text.find('x', dash);
    const std::string last = text.substr(dash + 1, times == std::string::npos ? std::string::npos : times - dash - 1);
    if (!ParseCount(text.substr(0, dash), term.first) || !ParseCount(last, term.last)) return false;
    // A step of 0 is refused here because the frame count divides by it.
    if (times != std::string::npos && (!ParseCount(text.substr(times + 1), term.step) || term.step == 0)) return false;
    return term.first <= term.last;
}

}  // namespace

std::string ParseFrames(const std::string& text, std::vector<uint64_t>& frames) {
    const std::string form =
        "--frames wants N, FIRST-LAST or FIRST-LASTxSTEP (FIRST <= LAST), or a comma list of them: ";
    std::vector<Term> terms;
    uint64_t count = 0;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        Term term;
        if (!ParseTerm(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), term))
            return form + text;
        // Counted before a frame is listed: a range of billions is refused at once.
        count += (term.last - term.first) / term.step + 1;
        if (count > kMaxFramesPerRun)
            return "--frames " + text + " holds more than " + CountText(kMaxFramesPerRun) +
                   " frames, the most one run does; run the shot in chunks";
        terms.push_back(term);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    frames.clear();
    frames.reserve(count);
    for (const Term& term : terms)
        for (uint64_t n = term.first;; n += term.step) {
            frames.push_back(n);
            // Compares the distance left rather than n + step, which could wrap near the top of
            // the range. For 1-10x4 it lists 1, 5, 9 and stops, since 10 - 9 is less than 4.
            if (term.last - n < term.step) break;
        }
    // Sorted as a copy, so that frames keeps the order given.
    std::vector<uint64_t> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) return "--frames " + text + " names frame " + std::to_string(*twice) + " twice";
    return "";
}
