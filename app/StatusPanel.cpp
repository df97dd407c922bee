#include "StatusPanel.h"

#include "IGUtilsControls.h"

#include <QPainter>
#include <QStyle>

TStatusPanel::TStatusPanel(QWidget *Parent) : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
}

void TStatusPanel::SetText(const QString &Text)
{
    FDetails.clear();
    setText(Text);
    UpdateToolTip();
}

void TStatusPanel::SetToolTipAlways(bool Always)
{
    FToolTipAlways = Always;
    UpdateToolTip();
}

void TStatusPanel::SetDetails(const QString &Details)
{
    FDetails = Details;
    UpdateToolTip();
}

QString TStatusPanel::OneLine() const
{
    // Messages of several lines are read on one.
    QString Line = text();
    Line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Line;
}

bool TStatusPanel::Elided() const
{
    return ShownText() != OneLine();
}

QString TStatusPanel::ShownText() const
{
    return fontMetrics().elidedText(OneLine(), Qt::ElideRight, contentsRect().width());
}

int TStatusPanel::LineHeight() const
{
    // QLabel counts every line of its text; the panel draws one.
    const QMargins Margins = contentsMargins();
    const int Height = fontMetrics().height() + 2 * margin() + Margins.top() + Margins.bottom();
    return qBound(minimumHeight(), Height, maximumHeight());
}

QSize TStatusPanel::sizeHint() const
{
    return QSize(QLabel::sizeHint().width(), LineHeight());
}

QSize TStatusPanel::minimumSizeHint() const
{
    // The panel gives way to the window's width; the tooltip has the rest.
    return QSize(qMin(QLabel::minimumSizeHint().width(), minimumWidth()), LineHeight());
}

int TStatusPanel::heightForWidth(int) const
{
    return LineHeight();
}

void TStatusPanel::paintEvent(QPaintEvent *)
{
    QPainter Painter(this);
    drawFrame(&Painter);
    style()->drawItemText(&Painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

void TStatusPanel::resizeEvent(QResizeEvent *Event)
{
    QLabel::resizeEvent(Event);
    UpdateToolTip();
}

void TStatusPanel::UpdateToolTip()
{
    QString Tip;
    // Lines joined on the panel are read apart in the tooltip.
    if (FToolTipAlways || Elided() || text().trimmed().contains(QLatin1Char('\n')) || !FDetails.isEmpty())
        Tip = text();
    if (!FDetails.isEmpty())
        Tip += QLatin1Char('\n') + FDetails;
    if (Tip == FToolTip)
        return;
    FToolTip = Tip;
    // Titles and addresses from web pages are shown as text.
    setToolTip(PlainToolTip(Tip));
}
