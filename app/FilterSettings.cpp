/*
 * Decides which files the file list shows and lets the user edit that choice. TFileMask turns a
 * wildcard mask into an anchored, case-insensitive regular expression. TFilterSettings holds the
 * criteria, and its Matches tests a file in this order: picture orientation and sides, file type
 * by MIME prefix, mask on the bare name and then on the full path, and finally size in kilobytes.
 * TfrmFilterSettings builds the dialog in code. EditFilterSettings drives it in a fixed order:
 * LoadSettings fills the controls, exec shows the dialog, and SaveSettings writes the controls
 * back only on OK. Copying a TFilterSettings rebuilds its mask object rather than sharing it.
 */
#include "FilterSettings.h"

#include "GeneralHelpers.h"
#include "IGUtilsControls.h"
#include "MimeTypes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

// The dialog adds these captions to its combo boxes in enumeration order, so a combo index equals
// the method value.
QString FilterCompareCaption(TFilterCompareMethod Method)
{
    switch (Method) {
    case cmAny:
        return QStringLiteral("* Any");
    case cmLess:
        return QStringLiteral("< Less than");
    case cmLessOrEqual:
        return QStringLiteral("<= Less or Equal than");
    case cmEqual:
        return QStringLiteral("= Equal");
    case cmNotEqual:
        return QStringLiteral("<> Not Equal");
    case cmGreaterOrEqual:
        return QStringLiteral(">= Greater or Equal than");
    case cmGreater:
        return QStringLiteral("> Greater than");
    case cmBetween:
        return QStringLiteral(">< Between (inclusive)");
    }
    // A value outside the enumeration gets an empty caption.
    return QString();
}

// ---------------------------------------------------------------- TFileMask

TFileMask::TFileMask(const QString &Mask)
{
    // Translates one mask character at a time; every character that is not a wildcard or a set is
    // regex-escaped. Example: "*.jp?" becomes ".*\.jp.", so "photo.JPG" matches once case is
    // ignored.
    QString Pattern;
    for (qsizetype i = 0; i < Mask.size(); ++i) {
        const QChar C = Mask.at(i);
        if (C == QLatin1Char('*')) {
            Pattern += QStringLiteral(".*");
        } else if (C == QLatin1Char('?')) {
            Pattern += QLatin1Char('.');
        } else if (C == QLatin1Char('[')) {
            // A "[" with no later "]" is taken as a literal bracket rather than opening a set.
            const qsizetype Close = Mask.indexOf(QLatin1Char(']'), i + 1);
            if (Close < 0) {
                Pattern += QRegularExpression::escape(QString(C));
                continue;
            }
            // Set holds the characters between the brackets. A leading "!" or "^" becomes the
            // regex negation "^" and is skipped when copying.
            QString Set = Mask.mid(i + 1, Close - i - 1);
            QString Class = QStringLiteral("[");
            qsizetype j = 0;
            if (Set.startsWith(QLatin1Char('!')) || Set.startsWith(QLatin1Char('^'))) {
                Class += QLatin1Char('^');
                j = 1;
            }
            for (; j < Set.size(); ++j) {
                const QChar S = Set.at(j);
                // A "-" stays a range marker only between two characters of the set. Leading or
                // trailing "-" and any "\", "]", "^" or "[" are escaped, so "[-a]" becomes
                // "[\-a]".
                if (S == QLatin1Char('-') && j > 0 && j + 1 < Set.size())
                    Class += QLatin1Char('-');
                else if (QStringView(u"\\]^-[").contains(S))
                    Class += QLatin1Char('\\') + QString(S);
                else
                    Class += S;
            }
            Class += QLatin1Char(']');
            // An empty class, "[]" or "[^]", is not a valid regex, so it is replaced by "(?!)",
            // which matches nothing. This makes the masks "[]" and "[!]" match no text.
            Pattern += Class == QLatin1String("[]") || Class == QLatin1String("[^]") ? QStringLiteral("(?!)")
                                                                                     : Class;
            // Resumes after the closing bracket; the loop's ++i then moves to the next character.
            i = Close;
        } else {
            Pattern += QRegularExpression::escape(QString(C));
        }
    }
    // The anchoring makes the whole text match, not a part of it. With DotMatchesEverything, "*"
    // and "?" also cover line breaks.
    FRegex.setPattern(QRegularExpression::anchoredPattern(Pattern));
    FRegex.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                             QRegularExpression::DotMatchesEverythingOption);
}

bool TFileMask::Matches(const QString &Text) const
{
    // A pattern that failed to compile matches no text.
    return FRegex.isValid() && FRegex.match(Text).hasMatch();
}

// ---------------------------------------------------------------- TFilterSettings

TFilterSettings &TFilterSettings::operator=(const TFilterSettings &Other)
{
    // The guard matters because FMask is reset and rebuilt below.
    if (this == &Other)
        return *this;
    FileTypes = Other.FileTypes;
    Active = Other.Active;
    FileSizeValue1 = Other.FileSizeValue1;
    FileSizeValue2 = Other.FileSizeValue2;
    FileSizeMethod = Other.FileSizeMethod;
    WidthValue1 = Other.WidthValue1;
    WidthValue2 = Other.WidthValue2;
    WidthMethod = Other.WidthMethod;
    HeightValue1 = Other.HeightValue1;
    HeightValue2 = Other.HeightValue2;
    HeightMethod = Other.HeightMethod;
    GreaterSideIsWidth = Other.GreaterSideIsWidth;
    Orientation = Other.Orientation;
    FFileMask = Other.FFileMask;
    FEffectiveMask = Other.FEffectiveMask;
    // FMask is a unique_ptr and cannot be copied, so a fresh TFileMask is built from the copied
    // effective mask. The copy constructor also goes through this path.
    UpdateFilterMask(FEffectiveMask);
    return *this;
}

// Value2 is used only by cmBetween, whose ends are inclusive: 5 lies between 5 and 10. A value
// outside the enumeration passes.
bool TFilterSettings::Compare(uint64_t Value, uint64_t Value1, uint64_t Value2, TFilterCompareMethod Method)
{
    switch (Method) {
    case cmAny:
        return true;
    case cmLess:
        return Value < Value1;
    case cmLessOrEqual:
        return Value <= Value1;
    case cmEqual:
        return Value == Value1;
    case cmNotEqual:
        return Value != Value1;
    case cmGreaterOrEqual:
        return Value >= Value1;
    case cmGreater:
        return Value > Value1;
    case cmBetween:
        return Value1 <= Value && Value <= Value2;
    }
    return true;
}

void TFilterSettings::SetFileMask(const QString &Value)
{
    // A mask with no "*" or "?" is wrapped in stars so it matches anywhere: "cat" becomes "*cat*".
    // An empty mask stays empty.
    QString Effective = Value;
    if (!Effective.isEmpty() && !Effective.contains(QLatin1Char('*')) &&
        !Effective.contains(QLatin1Char('?')))
        Effective = QLatin1Char('*') + Value + QLatin1Char('*');
    // FFileMask keeps the text as typed, for the dialog. FEffectiveMask keeps the wrapped form,
    // which is what the matcher and copies use.
    if (FFileMask != Effective) {
        FFileMask = Value;
        FEffectiveMask = Effective;
        UpdateFilterMask(Effective);
    }
}

void TFilterSettings::UpdateFilterMask(const QString &MaskText)
{
    // An empty mask leaves FMask null, so Matches skips the mask test.
    FMask.reset();
    if (!MaskText.isEmpty())
        FMask = std::make_unique<TFileMask>(MaskText);
}

bool TFilterSettings::Matches(const QString &FileName, uint32_t Width, uint32_t Height) const
{
    // Inactive settings let every file through.
    if (!Active)
        return true;
    // Orientation and side tests run only when both sides are nonzero. The product is taken in 64
    // bits so it cannot wrap.
    if (uint64_t(Width) * uint64_t(Height) != 0) {
        switch (Orientation) {
        case foSquare:
            if (Width != Height)
                return false;
            break;
        case foPortrait:
            if (Width >= Height)
                return false;
            break;
        case foLandscape:
            if (Width <= Height)
                return false;
            break;
        case foAny:
            break;
        }
        // With the option set, 600x800 is compared as width 800 and height 600. The orientation
        // test above still sees the original order.
        if (GreaterSideIsWidth && Width < Height)
            std::swap(Width, Height);
        if (!Compare(Width, WidthValue1, WidthValue2, WidthMethod) ||
            !Compare(Height, HeightValue1, HeightValue2, HeightMethod))
            return false;
    }
    // FileTypes is a bit set; fftAll skips the MIME lookup entirely.
    if (FileTypes != fftAll && !(FileTypes & FilterTypeBit(GetFilterFileType(FileName))))
        return false;
    if (!FFileMask.isEmpty() && FMask) {
        // Slash is -1 when the name has no separator, and then mid(0) gives the whole name. For
        // "C:/pics/cat.jpg", "*cat*" is first tried on "cat.jpg", then on the full path.
        const qsizetype Slash =
            std::max(FileName.lastIndexOf(QLatin1Char('/')), FileName.lastIndexOf(QLatin1Char('\\')));
        if (!FMask->Matches(FileName.mid(Slash + 1)) && !FMask->Matches(FileName))
            return false;
    }
    // The file size is read only when a size method is set. It is divided down to whole kilobytes,
    // so 1500 bytes counts as 1.
    if (FileSizeMethod != cmAny &&
        !Compare(uint64_t(FileSizeOf(FileName)) / 1024, FileSizeValue1, FileSizeValue2, FileSizeMethod))
        return false;
    return true;
}

TFilterFileType GetFilterFileType(const QString &FileName)
{
    // Only the prefix of the MIME type counts; any type that is not image, audio or video counts
    // as other.
    const QString Mime = MimeTable.Get(FileName);
    if (Mime.startsWith(QLatin1String("image/")))
        return fftImage;
    if (Mime.startsWith(QLatin1String("audio/")))
        return fftAudio;
    if (Mime.startsWith(QLatin1String("video/")))
        return fftVideo;
    return fftOther;
}

// ---------------------------------------------------------------- the dialog

namespace
{

// Names the widget and returns the same pointer, so it can wrap a new expression.
template <class T> T *Named(T *W, const char *Name)
{
    W->setObjectName(QString::fromLatin1(Name));
    return W;
}

// A decimal number of the field; 0 for anything that is not one.
uint32_t FieldValue(const QLineEdit *Edit)
{
    bool Ok = false;
    // Surrounding spaces are trimmed. Text such as "12a", "-5" or an empty field gives 0.
    const uint32_t V = Edit->text().trimmed().toUInt(&Ok, 10);
    return Ok ? V : 0;
}

} // namespace

// Controls get object names from the arrays below. Signals are connected last, and the two calls
// at the end set the first visibility and enabled state.
TfrmFilterSettings::TfrmFilterSettings(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmFilterSettings"));
    setWindowTitle(QStringLiteral("Filter"));
    auto *Main = new QVBoxLayout(this);

    panTop = Named(new QWidget(this), "panTop");
    auto *TopLayout = new QHBoxLayout(panTop);
    TopLayout->setContentsMargins(0, 0, 0, 0);
    cbActive = Named(new QCheckBox(QStringLiteral("Enable &Filter"), panTop), "cbActive");
    TopLayout->addWidget(cbActive);
    Main->addWidget(panTop);

    panSettings = Named(new QWidget(this), "panSettings");
    auto *Settings = new QVBoxLayout(panSettings);
    Settings->setContentsMargins(0, 0, 0, 0);
    Label1 = Named(new QLabel(QStringLiteral("File Mask (wildcards * and ? are allowed):"), panSettings),
                   "Label1");
    Settings->addWidget(Label1);
    auto *MaskRow = new QHBoxLayout;
    edtFileMask = Named(new QLineEdit(panSettings), "edtFileMask");
    btnClearMask = Named(new QPushButton(QStringLiteral("X"), panSettings), "btnClearMask");
    btnClearMask->setAutoDefault(false);
    MaskRow->addWidget(edtFileMask, 1);
    MaskRow->addWidget(btnClearMask);
    Settings->addLayout(MaskRow);

    gbFileTypes = Named(new QGroupBox(QStringLiteral("File Types"), panSettings), "gbFileTypes");
    auto *Types = new QHBoxLayout(gbFileTypes);
    cbImage = Named(new QCheckBox(QStringLiteral("Images"), gbFileTypes), "cbImage");
    cbVideo = Named(new QCheckBox(QStringLiteral("Video"), gbFileTypes), "cbVideo");
    cbAudio = Named(new QCheckBox(QStringLiteral("Audio"), gbFileTypes), "cbAudio");
    cbOther = Named(new QCheckBox(QStringLiteral("Other"), gbFileTypes), "cbOther");
    for (QCheckBox *B : {cbImage, cbVideo, cbAudio, cbOther})
        Types->addWidget(B);
    Settings->addWidget(gbFileTypes);

    // Names lists five object names in this order: caption, method combo, first value, "and"
    // label, second value. The combo items follow the enumeration, so index equals method.
    auto MakeRow = [](QWidget *Owner, QGridLayout *Grid, int Row, const QString &Caption, QLabel *&Caption1,
                      QComboBox *&Method, QLineEdit *&V1, QLabel *&And, QLineEdit *&V2,
                      const char *Names[5]) {
        Caption1 = Named(new QLabel(Caption, Owner), Names[0]);
        Method = Named(new QComboBox(Owner), Names[1]);
        for (int m = cmAny; m <= cmBetween; ++m)
            Method->addItem(FilterCompareCaption(TFilterCompareMethod(m)));
        V1 = Named(new QLineEdit(Owner), Names[2]);
        And = Named(new QLabel(QStringLiteral("and"), Owner), Names[3]);
        V2 = Named(new QLineEdit(Owner), Names[4]);
        Caption1->setBuddy(Method);
        Grid->addWidget(Caption1, Row, 0);
        Grid->addWidget(Method, Row, 1);
        Grid->addWidget(V1, Row, 2);
        Grid->addWidget(And, Row, 3);
        Grid->addWidget(V2, Row, 4);
    };
    auto *SizeGrid = new QGridLayout;
    const char *SizeNames[5] = {"Label8", "cbFileSizeMethod", "edtFileSizeValue1", "Label10",
                                "edtFileSizeValue2"};
    MakeRow(panSettings, SizeGrid, 0, QStringLiteral("File &Size (KB):"), Label8, cbFileSizeMethod,
            edtFileSizeValue1, Label10, edtFileSizeValue2, SizeNames);
    Settings->addLayout(SizeGrid);

    panImageSettings = Named(new QWidget(panSettings), "panImageSettings");
    auto *ImageLayout = new QVBoxLayout(panImageSettings);
    ImageLayout->setContentsMargins(0, 0, 0, 0);
    auto *ImageGrid = new QGridLayout;
    const char *WidthNames[5] = {"Label2", "cbWidthMethod", "edtWidthValue1", "Label4", "edtWidthValue2"};
    const char *HeightNames[5] = {"Label5", "cbHeightMethod", "edtHeightValue1", "Label7", "edtHeightValue2"};
    // The two captions are built through locals and then stored in Label2 and Label5.
    QLabel *WidthCaption = nullptr, *HeightCaption = nullptr;
    MakeRow(panImageSettings, ImageGrid, 0, QStringLiteral("&Width (pixels):"), WidthCaption, cbWidthMethod,
            edtWidthValue1, Label4, edtWidthValue2, WidthNames);
    MakeRow(panImageSettings, ImageGrid, 1, QStringLiteral("&Height (pixels):"), HeightCaption,
            cbHeightMethod, edtHeightValue1, Label7, edtHeightValue2, HeightNames);
    Label2 = WidthCaption;
    Label5 = HeightCaption;
    ImageLayout->addLayout(ImageGrid);
    cbGreaterSideIsWidth = Named(
        new QCheckBox(QStringLiteral("&Treat Larger Side as a Width, Smaller as a Height"), panImageSettings),
        "cbGreaterSideIsWidth");
    ImageLayout->addWidget(cbGreaterSideIsWidth);
    rgOrientation =
        Named(new QGroupBox(QStringLiteral("Image Orientation"), panImageSettings), "rgOrientation");
    auto *OrLayout = new QHBoxLayout(rgOrientation);
    const QString OrCaptions[4] = {QStringLiteral("Any"), QStringLiteral("Square"),
                                   QStringLiteral("Portrait"), QStringLiteral("Landscape")};
    // The index of each radio button equals its TFilterOrientation value. LoadSettings and
    // SaveSettings rely on this.
    for (int i = 0; i < 4; ++i) {
        rbOrientation[i] = new QRadioButton(OrCaptions[i], rgOrientation);
        rbOrientation[i]->setObjectName(QStringLiteral("rbOrientation%1").arg(i));
        OrLayout->addWidget(rbOrientation[i]);
    }
    ImageLayout->addWidget(rgOrientation);
    Settings->addWidget(panImageSettings);
    Main->addWidget(panSettings);

    auto *Buttons = new QHBoxLayout;
    btnReset = Named(new QPushButton(QStringLiteral("Reset"), this), "btnReset");
    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "btnCancel");
    btnReset->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    btnOk->setDefault(true);
    Buttons->addWidget(btnReset);
    Buttons->addStretch(1);
    Buttons->addWidget(btnOk);
    Buttons->addWidget(btnCancel);
    Main->addLayout(Buttons);

    connect(cbActive, &QCheckBox::toggled, this, [this] { cbActiveClick(); });
    connect(cbImage, &QCheckBox::toggled, this, [this] { UpdateImageSettings(); });
    connect(btnClearMask, &QPushButton::clicked, edtFileMask, &QLineEdit::clear);
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QComboBox *M : {cbFileSizeMethod, cbWidthMethod, cbHeightMethod})
        connect(M, &QComboBox::currentIndexChanged, this, [this] { ApplyAllMethodRules(); });
    // A new combo box is at index 0 (cmAny), so all value fields start hidden. An unchecked
    // cbActive leaves the settings panel disabled.
    ApplyAllMethodRules();
    cbActiveClick();
}

void TfrmFilterSettings::ApplyMethodRule(QComboBox *Method, QLineEdit *Value1, QLabel *AndLabel,
                                         QLineEdit *Value2)
{
    // Value1 is hidden for cmAny. The "and" label and Value2 show only for cmBetween.
    Value1->setVisible(Method->currentIndex() != cmAny);
    const bool Between = Method->currentIndex() == cmBetween;
    AndLabel->setVisible(Between);
    Value2->setVisible(Between);
}

void TfrmFilterSettings::ApplyAllMethodRules()
{
    ApplyMethodRule(cbFileSizeMethod, edtFileSizeValue1, Label10, edtFileSizeValue2);
    ApplyMethodRule(cbWidthMethod, edtWidthValue1, Label4, edtWidthValue2);
    ApplyMethodRule(cbHeightMethod, edtHeightValue1, Label7, edtHeightValue2);
}

void TfrmFilterSettings::cbActiveClick()
{
    // The image panel depends on both cbActive and cbImage, so it is recomputed after the main
    // panel.
    SetControlTreeEnabled(panSettings, cbActive->isChecked());
    UpdateImageSettings();
}

void TfrmFilterSettings::UpdateImageSettings()
{
    // Picture criteria are editable only while the filter is on and images are included.
    SetControlTreeEnabled(panImageSettings, cbImage->isChecked() && cbActive->isChecked());
}

void TfrmFilterSettings::btnResetClick()
{
    edtFileMask->clear();
    for (QCheckBox *B : {cbImage, cbVideo, cbAudio, cbOther})
        B->setChecked(true);
    // Indexing by foAny picks the "Any" button, because button order follows the enumeration.
    rbOrientation[foAny]->setChecked(true);
    for (QComboBox *M : {cbFileSizeMethod, cbWidthMethod, cbHeightMethod})
        M->setCurrentIndex(cmAny);
    cbGreaterSideIsWidth->setChecked(false);
    for (QLineEdit *E : {edtFileSizeValue1, edtFileSizeValue2, edtWidthValue1, edtWidthValue2,
                         edtHeightValue1, edtHeightValue2})
        E->clear();
    ApplyAllMethodRules();
    UpdateImageSettings();
}

// Enumeration values are used directly as combo and radio indexes.
void TfrmFilterSettings::LoadSettings(const TFilterSettings &S)
{
    edtFileMask->setText(S.FileMask());
    cbImage->setChecked(S.FileTypes & FilterTypeBit(fftImage));
    cbVideo->setChecked(S.FileTypes & FilterTypeBit(fftVideo));
    cbAudio->setChecked(S.FileTypes & FilterTypeBit(fftAudio));
    cbOther->setChecked(S.FileTypes & FilterTypeBit(fftOther));
    rbOrientation[S.Orientation]->setChecked(true);
    cbFileSizeMethod->setCurrentIndex(S.FileSizeMethod);
    cbWidthMethod->setCurrentIndex(S.WidthMethod);
    cbHeightMethod->setCurrentIndex(S.HeightMethod);
    edtFileSizeValue1->setText(QString::number(S.FileSizeValue1));
    edtFileSizeValue2->setText(QString::number(S.FileSizeValue2));
    edtWidthValue1->setText(QString::number(S.WidthValue1));
    edtWidthValue2->setText(QString::number(S.WidthValue2));
    edtHeightValue1->setText(QString::number(S.HeightValue1));
    edtHeightValue2->setText(QString::number(S.HeightValue2));
    cbGreaterSideIsWidth->setChecked(S.GreaterSideIsWidth);
    cbActive->setChecked(S.Active);
    // setCurrentIndex and setChecked signal only on a change. These explicit calls make sure
    // visibility and enabled state still match the loaded values.
    ApplyAllMethodRules();
    cbActiveClick();
}

void TfrmFilterSettings::SaveSettings(TFilterSettings &S) const
{
    S.SetFileMask(edtFileMask->text());
    // Builds the type bit set from the four boxes. With none checked the set is 0, so Matches
    // rejects every file.
    TFilterFileTypes Types = 0;
    if (cbImage->isChecked())
        Types |= FilterTypeBit(fftImage);
    if (cbVideo->isChecked())
        Types |= FilterTypeBit(fftVideo);
    if (cbAudio->isChecked())
        Types |= FilterTypeBit(fftAudio);
    if (cbOther->isChecked())
        Types |= FilterTypeBit(fftOther);
    S.FileTypes = Types;
    // If no radio button is checked, S.Orientation keeps its earlier value.
    for (int i = 0; i < 4; ++i)
        if (rbOrientation[i]->isChecked())
            S.Orientation = TFilterOrientation(i);
    // currentIndex is -1 for a combo with no current item; that is clamped to cmAny.
    S.FileSizeMethod = TFilterCompareMethod(std::max(0, cbFileSizeMethod->currentIndex()));
    S.WidthMethod = TFilterCompareMethod(std::max(0, cbWidthMethod->currentIndex()));
    S.HeightMethod = TFilterCompareMethod(std::max(0, cbHeightMethod->currentIndex()));
    // Hidden value fields are still saved, as they read at that moment.
    S.FileSizeValue1 = FieldValue(edtFileSizeValue1);
    S.FileSizeValue2 = FieldValue(edtFileSizeValue2);
    S.WidthValue1 = FieldValue(edtWidthValue1);
    S.WidthValue2 = FieldValue(edtWidthValue2);
    S.HeightValue1 = FieldValue(edtHeightValue1);
    S.HeightValue2 = FieldValue(edtHeightValue2);
    S.GreaterSideIsWidth = cbGreaterSideIsWidth->isChecked();
    S.Active = cbActive->isChecked();
}

bool EditFilterSettings(TFilterSettings &Settings, QWidget *Parent)
{
    // The dialog lives on the stack and is modal. On Cancel, Settings is left as it was.
    TfrmFilterSettings Form(Parent);
    Form.LoadSettings(Settings);
    if (Form.exec() != QDialog::Accepted)
        return false;
    Form.SaveSettings(Settings);
    return true;
}
