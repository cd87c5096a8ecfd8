#include "app/pane_marks.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

// The rectangle of the pane's lines `first` to `last` (from 1), in the
// coordinates of its viewport.
QRect lines_rect(const QTextEdit* pane, int first, int last)
{
    const QTextDocument* doc = pane->document();
    QRectF rect;
    for (QTextBlock b = doc->findBlockByNumber(first - 1); b.isValid() && b.blockNumber() < last; b = b.next())
        rect |= doc->documentLayout()->blockBoundingRect(b);
    rect.translate(-pane->horizontalScrollBar()->value(), -pane->verticalScrollBar()->value());
    return rect.toAlignedRect();
}

}  // namespace

QColor mark_colour(reviewview::Mark mark)
{
    switch (mark) {
    case reviewview::Mark::Flagged: return QColor(255, 204, 204);
    case reviewview::Mark::Beyond: return QColor(255, 230, 170);
    case reviewview::Mark::Plain: break;
    }
    return QColor();
}

ReviewMarks::ReviewMarks(QTextEdit* pane) : QObject(pane), pane_(pane)
{
    pane_->viewport()->installEventFilter(this);
}

void ReviewMarks::show(std::shared_ptr<const reviewview::View> view)
{
    view_ = std::move(view);
    QList<QTextEdit::ExtraSelection> selections;
    QTextDocument* doc = pane_->document();
    for (const reviewview::Line& line : view_->lines) {
        if (line.mark == reviewview::Mark::Plain)
            continue;
        const QTextBlock first = doc->findBlockByNumber(static_cast<int>(line.first) - 1);
        const QTextBlock last = doc->findBlockByNumber(static_cast<int>(line.last) - 1);
        if (!first.isValid() || !last.isValid())
            continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(doc);
        selection.cursor.setPosition(first.position());
        // With its line break: a full-width selection fills a line's width
        // only where the selection goes on past its end.
        const int end = std::min(last.position() + last.length(), doc->characterCount() - 1);
        selection.cursor.setPosition(end, QTextCursor::KeepAnchor);
        selection.format.setBackground(mark_colour(line.mark));
        // Every physical line of it in full, also where it wraps in the pane.
        selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        selections << selection;
    }
    pane_->setExtraSelections(selections);
}

void ReviewMarks::clear()
{
    if (!view_)
        return;
    view_.reset();
    pane_->setExtraSelections({});
}

const reviewview::Line* ReviewMarks::line_at(int number) const
{
    if (!view_ || number < 1)
        return nullptr;
    const auto n = static_cast<std::size_t>(number);
    for (const reviewview::Line& line : view_->lines)
        if (line.first <= n && n <= line.last)
            return &line;
    return nullptr;
}

QString ReviewMarks::tooltip_at_line(int number) const
{
    const reviewview::Line* line = line_at(number);
    if (!line || line->tooltip.empty())
        return QString();
    // Rich text, so that the columns keep their blanks, long lines wrap
    // within the screen, and nothing of the review is read as markup.
    return QLatin1String("<p style=\"white-space:pre-wrap; font-family:monospace\">") +
           QString::fromStdString(line->tooltip).toHtmlEscaped() + QLatin1String("</p>");
}

bool ReviewMarks::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || watched != pane_->viewport() || !view_)
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    const int number = pane_->cursorForPosition(help->pos()).blockNumber() + 1;
    const reviewview::Line* line = line_at(number);
    const QRect rect = line ? lines_rect(pane_, static_cast<int>(line->first), static_cast<int>(line->last)) : QRect();
    const QString text = tooltip_at_line(number);
    if (text.isEmpty() || !rect.contains(help->pos()))
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, pane_->viewport(), rect);
    return true;
}

QString elided_text(const QFontMetrics& metrics, const QString& text, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString dots = QStringLiteral("...");
    // The longest beginning that fits with the dots after it.
    qsizetype fits = 0, too_long = text.size();
    while (too_long - fits > 1) {
        const qsizetype mid = (fits + too_long) / 2;
        if (metrics.horizontalAdvance(text.left(mid) + dots) <= width)
            fits = mid;
        else
            too_long = mid;
    }
    return text.left(fits) + dots;
}

ElidedLabel::ElidedLabel(QLabel* label) : QObject(label), label_(label)
{
    // The label takes the width the layout gives it and asks for none.
    QSizePolicy policy = label_->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    label_->setSizePolicy(policy);
    label_->setMinimumWidth(0);
    label_->installEventFilter(this);
}

bool ElidedLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != label_ || (event->type() != QEvent::Paint && event->type() != QEvent::ToolTip))
        return QObject::eventFilter(watched, event);
    const QRect area = label_->contentsRect().adjusted(label_->margin(), label_->margin(), -label_->margin(),
                                                       -label_->margin());
    const QString whole = label_->text();
    const QString shown = elided_text(label_->fontMetrics(), whole, area.width());
    // A text that could pass for markup is shown as the characters it is.
    const QString tooltip = shown == whole               ? QString()
                            : !Qt::mightBeRichText(whole) ? whole
                                                          : QLatin1String("<p>") + whole.toHtmlEscaped() + QLatin1String("</p>");
    if (label_->toolTip() != tooltip)
        label_->setToolTip(tooltip);
    if (event->type() == QEvent::ToolTip)
        return false;  // the label shows its tooltip itself
    QPainter painter(label_);
    label_->style()->drawItemText(&painter, area, int(QStyle::visualAlignment(label_->layoutDirection(), label_->alignment())),
                                  label_->palette(), label_->isEnabled(), shown, label_->foregroundRole());
    return true;
}
