#pragma once

#include <QLabel>

// A panel of the status bar that never cuts its text mid-word: a text that
// does not fit ends with "…" and the tooltip carries the whole of it, with
// any details the window adds (the links that failed, say). text() stays
// the whole text.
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

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;

private:
    QString OneLine() const;
    void UpdateToolTip();

    QString FDetails;
    QString FToolTip;
    bool FToolTipAlways = false;
};
