// Marks on the dialog's texts that leave the texts themselves unchanged:
// the review's colours and tooltips on the module lines of a pane, and a
// label that shows a text too wide for it cut at its end.
#pragma once

#include "app/review_view.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <memory>

class QFontMetrics;
class QLabel;
class QTextEdit;

// The colours of a line of the module text.
QColor mark_colour(reviewview::Mark mark);

// Colours the module lines of `pane` as the view says (extra selections:
// the text stays as it is) and shows a line's tooltip when the pointer
// rests on it. The view's line numbers are the pane's lines, from 1.
class ReviewMarks : public QObject
{
public:
    explicit ReviewMarks(QTextEdit* pane);

    void show(std::shared_ptr<const reviewview::View> view);
    void clear();
    bool shown() const { return view_ != nullptr; }

    // The tooltip of the pane's line `number` (from 1), as it is shown; ""
    // where the line has none.
    QString tooltip_at_line(int number) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const reviewview::Line* line_at(int number) const;

    QTextEdit* pane_;
    std::shared_ptr<const reviewview::View> view_;
};

// `text` as it fits into `width` pixels: whole, or cut at its end with "...".
QString elided_text(const QFontMetrics& metrics, const QString& text, int width);

// Paints the label's text cut to the label's width (so that a long text
// never widens the window) and gives the label the whole text as its
// tooltip while it is cut. The label's own text stays whole.
class ElidedLabel : public QObject
{
public:
    explicit ElidedLabel(QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* label_;
};
