#include "app/review_view.h"

#include "tools/review/report.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <sstream>

namespace reviewview {

namespace {

constexpr std::size_t kTooltipGrantRows = 12;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

View view_of(const review::Review& review, std::string_view module_text)
{
    View view;
    for (const review::LineReview& l : review.lines) {
        Line line;
        line.first = l.line.number;
        line.last = std::max(l.line.last, l.line.number);
        line.mark = l.flagged > 0 ? Mark::Flagged : l.beyond > 0 ? Mark::Beyond : Mark::Plain;
        view.counts.lines_beyond += l.beyond > 0;
        view.counts.flagged_lines += l.flagged > 0;
        view.lines.push_back(std::move(line));
    }
    view.counts.grants_beyond = review.summary.beyond;
    view.counts.denied = review.summary.denied;
    view.counts.set_aside = set_aside_rules(module_text);
    return view;
}

std::size_t set_aside_rules(std::string_view module_text)
{
    std::size_t count = 0;
    bool in_block = false;
    while (!module_text.empty()) {
        const std::size_t end = module_text.find('\n');
        const std::string_view line = module_text.substr(0, end);
        module_text = end == std::string_view::npos ? std::string_view() : module_text.substr(end + 1);
        if (starts_with(line, "# Set aside:"))
            in_block = true;
        else if (line.empty())
            in_block = false;
        else if (in_block && starts_with(line, "# "))
            ++count;
    }
    return count;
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

View view_with_tooltips(const review::Review& review, std::string_view module_text)
{
    View view = view_of(review, module_text);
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
    return tr("Review: %1.").arg(parts.join(QLatin1String("; ")));
}

}  // namespace reviewview
