// What the dialog shows of a module's review: the counts of its status
// sentence, the colour of each module line and each line's tooltip.
#pragma once

#include "tools/review/review.h"

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reviewview {

// How a module line is coloured.
enum class Mark {
    Plain,    // its grants are all denied or already allowed
    Beyond,   // it adds grants beyond the denials
    Flagged,  // it has a flagged grant
};

struct Counts {
    std::size_t lines_beyond = 0;   // N: lines that add grants beyond the denials
    std::size_t grants_beyond = 0;  // G: grants beyond the denials
    std::size_t denied = 0;         // D: denied permissions
    std::size_t flagged_lines = 0;  // F: lines with a flagged grant
    std::size_t set_aside = 0;      // S: rules the module sets aside
};

// One module line: its physical lines (numbered from 1; a wrapped line has
// continuation lines up to `last`), its colour and its tooltip.
struct Line {
    std::size_t first = 0, last = 0;
    Mark mark = Mark::Plain;
    std::string tooltip;
};

struct View {
    Counts counts;
    std::vector<Line> lines;  // in module order
};

// The counts and the line colours of `review`: what installing each line
// adds to the policy beyond the denials, at type level, and its flagged
// grants. Tooltips are left empty.
View view_of(const review::Review& review);

// A line's review as the text review prints it, its grant rows cut after 12.
std::string tooltip_of(const review::Review& review, const review::LineReview& line);

// view_of with every line's tooltip.
View view_with_tooltips(const review::Review& review);

// The status sentence: "Review: N lines add G grants beyond the D denied;
// F lines flagged (red); S rules set aside." without the parts that are
// zero, or that every line stays within the denials.
QString sentence(const Counts& counts);

}  // namespace reviewview
