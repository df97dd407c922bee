#pragma once

#include <QLabel>

// A panel of the status bar that never cuts its text mid-word: a text that
// does not fit ends with "…" and the tooltip carries the whole of it, with
// any details the window adds (the links that failed, say). A text of
// several lines is read on one, its lines in the tooltip. text() stays the
// whole text.
class TStatusPanel : public QLabel
{
public:
    explicit TStatusPanel(QWidget *Parent = nullptr);

    void SetText(const QString &Text);
    // Lines shown in the tooltip below the text; cleared by SetText.
    void SetDetails(const QString &Details);
    // The tooltip carries the whole text also when it fits.
    void SetToolTipAlways(bool Always);
    // Whether the panel shows less than its whole text.
    bool Elided() const;
    // The text as drawn, "…" at the end when it does not fit.
    QString ShownText() const;
    // The tooltip as read: the whole text and the details (the tooltip
    // itself carries them escaped where they look like markup).
    QString ToolTipText() const { return FToolTip; }

    // One line high whatever the text holds: the text is drawn on one line.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }
    int heightForWidth(int Width) const override;

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    QString OneLine() const;
    int LineHeight() const;
    void UpdateToolTip();

    QString FDetails;
    QString FToolTip;
    bool FToolTipAlways = false;
};
