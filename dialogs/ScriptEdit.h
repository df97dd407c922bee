#pragma once

#include <QPlainTextEdit>
#include <QSyntaxHighlighter>

// Colours a JavaScript text: comments, key words, numbers and strings.
class TJavaScriptHighlighter : public QSyntaxHighlighter
{
public:
    explicit TJavaScriptHighlighter(QTextDocument *Parent);

protected:
    void highlightBlock(const QString &Text) override;
};

// The code editor of page scripts: tab width 4 with spaces typed for a tab,
// automatic indent, a margin line at column 120 and the current line shaded.
class TScriptEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int TabWidth = 4;
    static constexpr int RightEdge = 120;

    explicit TScriptEdit(QWidget *Parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void paintEvent(QPaintEvent *Event) override;

private:
    void HighlightCurrentLine();
};
