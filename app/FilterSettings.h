#pragma once

#include "PLForm.h"

#include <QRegularExpression>
#include <QString>
#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

enum TFilterFileType { fftImage, fftVideo, fftAudio, fftOther };
// A set of TFilterFileType: bit n for value n.
using TFilterFileTypes = uint8_t;
constexpr TFilterFileTypes fftAll = 15;
constexpr TFilterFileTypes FilterTypeBit(TFilterFileType T)
{
    return TFilterFileTypes(1u << unsigned(T));
}

enum TFilterOrientation { foAny, foSquare, foPortrait, foLandscape };

enum TFilterCompareMethod {
    cmAny,
    cmLess,
    cmLessOrEqual,
    cmEqual,
    cmNotEqual,
    cmGreaterOrEqual,
    cmGreater,
    cmBetween
};

// The captions of the compare methods, in enumeration order.
QString FilterCompareCaption(TFilterCompareMethod Method);

// A file-name mask: "*" any run of characters, "?" one character, "[...]" a
// set ("[!...]" or "[^...]" its complement, "a-z" ranges); letter case is
// ignored. "/" is an ordinary character, so a mask can match a whole path.
class TFileMask
{
public:
    explicit TFileMask(const QString &Mask);
    bool Matches(const QString &Text) const;

private:
    QRegularExpression FRegex;
};

// Which of a project's downloaded files the file list shows. Kept only while
// the program runs.
class TFilterSettings
{
public:
    TFilterSettings() = default;
    TFilterSettings(const TFilterSettings &Other) { *this = Other; }
    TFilterSettings &operator=(const TFilterSettings &Other);

    // Sizes and picture sides compare as 64-bit values: a product of two
    // sides or a size of several gigabytes never wraps.
    static bool Compare(uint64_t Value, uint64_t Value1, uint64_t Value2, TFilterCompareMethod Method);
    // Width and Height: the picture size the file list knows (0 when none).
    bool Matches(const QString &FileName, uint32_t Width, uint32_t Height) const;

    QString FileMask() const { return FFileMask; }
    // A plain text (without "*" or "?") matches anywhere in the name.
    void SetFileMask(const QString &Value);

    TFilterFileTypes FileTypes = fftAll;
    bool Active = false;
    uint32_t FileSizeValue1 = 0, FileSizeValue2 = 0;
    TFilterCompareMethod FileSizeMethod = cmAny;
    uint32_t WidthValue1 = 0, WidthValue2 = 0;
    TFilterCompareMethod WidthMethod = cmAny;
    uint32_t HeightValue1 = 0, HeightValue2 = 0;
    TFilterCompareMethod HeightMethod = cmAny;
    bool GreaterSideIsWidth = false;
    TFilterOrientation Orientation = foAny;

private:
    void UpdateFilterMask(const QString &MaskText);

    std::unique_ptr<TFileMask> FMask;
    QString FFileMask;
    QString FEffectiveMask;
};

// The kind of file by the MIME type of its extension.
TFilterFileType GetFilterFileType(const QString &FileName);

// The "Filter" dialog.
class TfrmFilterSettings : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmFilterSettings(QWidget *Parent = nullptr);

    // Copies the settings into the controls, and back (on OK).
    void LoadSettings(const TFilterSettings &S);
    void SaveSettings(TFilterSettings &S) const;

    QWidget *panTop, *panSettings, *panImageSettings;
    QCheckBox *cbActive;
    QLabel *Label1;
    QLineEdit *edtFileMask;
    QPushButton *btnClearMask;
    QGroupBox *gbFileTypes;
    QCheckBox *cbImage, *cbVideo, *cbAudio, *cbOther;
    QLabel *Label8, *Label10;
    QComboBox *cbFileSizeMethod;
    QLineEdit *edtFileSizeValue1, *edtFileSizeValue2;
    QLabel *Label2, *Label4;
    QComboBox *cbWidthMethod;
    QLineEdit *edtWidthValue1, *edtWidthValue2;
    QLabel *Label5, *Label7;
    QComboBox *cbHeightMethod;
    QLineEdit *edtHeightValue1, *edtHeightValue2;
    QCheckBox *cbGreaterSideIsWidth;
    QGroupBox *rgOrientation;
    QRadioButton *rbOrientation[4];
    QPushButton *btnReset, *btnOk, *btnCancel;

    void btnResetClick();

private:
    void cbActiveClick();
    void UpdateImageSettings();
    static void ApplyMethodRule(QComboBox *Method, QLineEdit *Value1, QLabel *AndLabel, QLineEdit *Value2);
    void ApplyAllMethodRules();
};

// Shows the dialog for the settings; true when the user confirmed.
bool EditFilterSettings(TFilterSettings &Settings, QWidget *Parent = nullptr);
