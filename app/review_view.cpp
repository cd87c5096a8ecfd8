/*
 * Turns a finished review into plain data for display: one marked line range per reviewed line,
 * the totals, and optional tooltip text. The view is built first and the tooltips are then filled
 * in by position. The status sentence needs only the totals.
 */
#include "app/review_view.h"

#include "tools/review/report.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <sstream>

namespace reviewview {

namespace {

constexpr std::size_t kTooltipGrantRows = 12;

}  // namespace

View view_of(const review::Review& review)
{
    View view;
    for (const review::LineReview& l : review.lines) {
        Line line;
        line.first = l.line.number;
        // Keeps the range from ending before it starts: number 7 with last 0 gives 7 to 7.
        line.last = std::max(l.line.last, l.line.number);
        // What installing the line adds to the policy, at type level.
        line.mark = l.flagged > 0 ? Mark::Flagged : l.beyond_adds > 0 ? Mark::Beyond : Mark::Plain;
        // Each comparison adds 0 or 1, so these count lines, not grants. A line that is both
        // flagged and beyond counts in both totals, though its mark is only Flagged.
        view.counts.lines_beyond += l.beyond_adds > 0;
        view.counts.flagged_lines += l.flagged > 0;
        view.lines.push_back(std::move(line));
    }
    view.counts.grants_beyond = review.summary.beyond_adds;
    view.counts.denied = review.summary.denied;
    view.counts.set_aside = review.summary.set_aside_rules;
    return view;
}

std::string tooltip_of(const review::Review& review, const review::LineReview& line)
{
    std::ostringstream out;
    review::write_line(out, review, line, review::line_number_width(review), kTooltipGrantRows);
    std::string text = std::move(out).str();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

View view_with_tooltips(const review::Review& review)
{
    View view = view_of(review);
    // Indexes match because view_of pushes exactly one entry per review line, in order.
    for (std::size_t i = 0; i < view.lines.size(); ++i)
        view.lines[i].tooltip = tooltip_of(review, review.lines[i]);
    return view;
}

QString sentence(const Counts& c)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("quorlin", text); };
    QStringList parts;
    if (c.lines_beyond || c.grants_beyond)
        parts << tr("%1 lines add %2 grants beyond the %3 denied")
                     .arg(c.lines_beyond)
                     .arg(c.grants_beyond)
                     .arg(c.denied);
    if (c.flagged_lines)
        parts << tr("%1 lines flagged (red)").arg(c.flagged_lines);
    if (c.set_aside)
        parts << tr("%1 rules set aside").arg(c.set_aside);
    if (parts.isEmpty())
        return tr("Review: every line stays within the denials.");
    // With 2, 5, 7 and one flagged line: "Review: 2 lines add 5 grants beyond the 7 denied; 1
    // lines flagged (red)."
    return tr("Review: %1.").arg(parts.join(QLatin1String("; ")));
}

}  // namespace reviewview
