#include "ScriptEdit.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>

namespace
{

// Italic is always set, false included. Bold is only ever set, never cleared, because a fresh
// format has normal weight.
QTextCharFormat Format(const QColor &Colour, bool Bold = false, bool Italic = false)
{
    QTextCharFormat F;
    F.setForeground(Colour);
    if (Bold)
        F.setFontWeight(QFont::Bold);
    F.setFontItalic(Italic);
    return F;
}

// Compiled once, on first use. The \b boundaries keep words such as "format" or "done" from
// matching "for" or "do".
const QRegularExpression &KeyWords()
{
    static const QRegularExpression Re(QStringLiteral(
        "\\b(?:break|case|catch|class|const|continue|debugger|default|delete|do|else|export|extends|false|"
        "finally|for|function|if|import|in|instanceof|let|new|null|return|super|switch|this|throw|true|try|"
        "typeof|undefined|var|void|while|with|yield|async|await|of)\\b"));
    return Re;
}

} // namespace

TJavaScriptHighlighter::TJavaScriptHighlighter(QTextDocument *Parent) : QSyntaxHighlighter(Parent) {}

// Block state 1: inside a /* */ comment that goes on to the next line.
void TJavaScriptHighlighter::highlightBlock(const QString &Text)
{
    static const QTextCharFormat Comment = Format(QColor(0x80, 0x80, 0x00), true, true);
    static const QTextCharFormat KeyWord = Format(Qt::blue);
    static const QTextCharFormat Number = Format(QColor(0x00, 0x00, 0x80));
    static const QTextCharFormat String = Format(QColor(0x00, 0x80, 0x00));
    // Hex literals, or decimals with an optional fraction and exponent. Because of \b, the "2" in
    // "x2" is not coloured, but "1.5e3" is coloured whole.
    static const QRegularExpression NumberRe(
        QStringLiteral("\\b(?:0[xX][0-9a-fA-F]+|\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?)\\b"));

    for (auto It = KeyWords().globalMatch(Text); It.hasNext();) {
        const auto M = It.next();
        setFormat(int(M.capturedStart()), int(M.capturedLength()), KeyWord);
    }
    for (auto It = NumberRe.globalMatch(Text); It.hasNext();) {
        const auto M = It.next();
        setFormat(int(M.capturedStart()), int(M.capturedLength()), Number);
    }

    // Strings and comments, left to right, so that a quote inside a comment
    // or a "//" inside a string is taken for what it is.
    setCurrentBlockState(0);
    // previousBlockState() is -1 for the first block, so only a state of 1 set by the line above
    // continues a comment.
    int I = 0;
    if (previousBlockState() == 1) {
        const int End = int(Text.indexOf(QLatin1String("*/")));
        const int Stop = End < 0 ? int(Text.size()) : End + 2;
        setFormat(0, Stop, Comment);
        if (End < 0) {
            setCurrentBlockState(1);
            return;
        }
        I = Stop;
    }
    while (I < Text.size()) {
        const QChar C = Text.at(I);
        if (C == QLatin1Char('/') && I + 1 < Text.size() && Text.at(I + 1) == QLatin1Char('/')) {
            setFormat(I, int(Text.size()) - I, Comment);
            return;
        }
        if (C == QLatin1Char('/') && I + 1 < Text.size() && Text.at(I + 1) == QLatin1Char('*')) {
            const int End = int(Text.indexOf(QLatin1String("*/"), I + 2));
            const int Stop = End < 0 ? int(Text.size()) : End + 2;
            setFormat(I, Stop - I, Comment);
            if (End < 0) {
                setCurrentBlockState(1);
                return;
            }
            I = Stop;
            continue;
        }
        if (C == QLatin1Char('"') || C == QLatin1Char('\'') || C == QLatin1Char('`')) {
            int J = I + 1;
            // A backslash skips the character after it, so "a\"b" stays one string. J can then
            // pass the end by one; the std::min below clips it. An unclosed string is coloured to
            // the line's end and does not carry to the next line.
            while (J < Text.size() && Text.at(J) != C)
                J += Text.at(J) == QLatin1Char('\\') ? 2 : 1;
            const int Stop = std::min(int(Text.size()), J + 1);
            setFormat(I, Stop - I, String);
            I = Stop;
            continue;
        }
        ++I;
    }
}

TScriptEdit::TScriptEdit(QWidget *Parent) : QPlainTextEdit(Parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * TabWidth);
    // The highlighter's QObject parent is the document, so it is deleted with it.
    new TJavaScriptHighlighter(document());
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TScriptEdit::HighlightCurrentLine);
    // Called once here so the first line is shaded before the cursor ever moves.
    HighlightCurrentLine();
}

void TScriptEdit::keyPressEvent(QKeyEvent *Event)
{
    // Escape belongs to the dialog (Cancel).
    if (Event->key() == Qt::Key_Escape) {
        // Ignoring the event lets it travel to the parent dialog.
        Event->ignore();
        return;
    }
    if (Event->key() == Qt::Key_Tab && Event->modifiers() == Qt::NoModifier) {
        QTextCursor C = textCursor();
        const int Column = C.positionInBlock();
        // The spaces fill up to the next tab stop. For example, at column 6 it inserts 4 - 6 % 4 =
        // 2 spaces, bringing the cursor to column 8.
        C.insertText(QString(TabWidth - Column % TabWidth, QLatin1Char(' ')));
        return;
    }
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) {
        // Automatic indent: the new line starts as far in as this one.
        const QString Line = textCursor().block().text();
        int Indent = 0;
        while (Indent < Line.size() &&
               (Line.at(Indent) == QLatin1Char(' ') || Line.at(Indent) == QLatin1Char('\t')))
            ++Indent;
        // The indent comes from the whole current line, whatever the cursor's column.
        textCursor().insertText(QLatin1Char('\n') + Line.left(Indent));
        return;
    }
    QPlainTextEdit::keyPressEvent(Event);
}

void TScriptEdit::paintEvent(QPaintEvent *Event)
{
    QPlainTextEdit::paintEvent(Event);
    QPainter P(viewport());
    // contentOffset().x() turns negative when scrolled right, so the line moves with the text.
    // Drawing after the base paint keeps it on top.
    const int X = int(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * RightEdge + contentOffset().x() +
                      document()->documentMargin());
    P.setPen(QColor(0xC0, 0xC0, 0xC0));
    P.drawLine(X, 0, X, viewport()->height());
}

void TScriptEdit::HighlightCurrentLine()
{
    QTextEdit::ExtraSelection Line;
    Line.format.setBackground(QColor(0xE6, 0xE6, 0xFA)); // lavender
    Line.format.setProperty(QTextFormat::FullWidthSelection, true);
    // The cleared selection shades the full line as one bar. setExtraSelections replaces any
    // earlier extra selections.
    Line.cursor = textCursor();
    Line.cursor.clearSelection();
    setExtraSelections({Line});
}
