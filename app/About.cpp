#include "About.h"

#include "IGGlobal.h"
#include "IGUtils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace
{

// %1 takes ProgramVersion and %2 takes ProgramBuild, both filled by a single arg call in
// ShowAbout.
const char *const VersionText = "v%1\r\n(build %2)";
const char *const YearText = "Copyright \u00a9 %1 Corvane. All rights reserved.";
// Rich text takes its link colour from the application, not from the label:
// the label's own colour goes into the link.
const char *const WebsiteText = "<a href=\"%1\" style=\"color: %2\">Website</a>";

// Paints the picture at the given size: a top-to-bottom gradient, with the program name in
// 44-pixel bold white, centred in a 60-pixel band that starts 30 pixels down.
QPixmap AboutPicture(const QSize &Size)
{
    // The pixmap is not cleared first; the gradient fill covers its whole rectangle.
    QPixmap Pix(Size);
    QPainter P(&Pix);
    QLinearGradient G(0, 0, 0, Size.height());
    G.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    G.setColorAt(1, QColor(0x0b, 0x1f, 0x3a));
    P.fillRect(Pix.rect(), G);
    QFont F = P.font();
    F.setPixelSize(44);
    F.setBold(true);
    P.setFont(F);
    P.setPen(Qt::white);
    P.drawText(QRect(0, 30, Size.width(), 60), Qt::AlignCenter, QStringLiteral("Pelmora"));
    return Pix;
}

} // namespace

// With no frame, the picture is the whole window.
TfrmAbout::TfrmAbout(QWidget *Parent) : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmAbout"));
    const QSize Size(400, 250);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setScaledContents(true);
    // The pixmap is made at exactly the label's size, so scaling leaves it unchanged.
    Image1->setPixmap(AboutPicture(Size));
    Image1->setGeometry(QRect(QPoint(0, 0), Size));

    lblAppVersion = new QLabel(this);
    lblAppVersion->setObjectName(QStringLiteral("lblAppVersion"));
    lblAppVersion->setAlignment(Qt::AlignCenter);
    QFont Bold = lblAppVersion->font();
    Bold.setBold(true);
    lblAppVersion->setFont(Bold);
    // The version band covers y 100 to 150, below the name painted at 30 to 90.
    lblAppVersion->setGeometry(0, 100, Size.width(), 50);

    lblYear = new QLabel(this);
    lblYear->setObjectName(QStringLiteral("lblYear"));
    lblYear->setAlignment(Qt::AlignCenter);
    lblYear->setGeometry(0, 190, Size.width(), 20);

    lblWebsiteLink = new QLabel(this);
    lblWebsiteLink->setObjectName(QStringLiteral("lblWebsiteLink"));
    lblWebsiteLink->setAlignment(Qt::AlignCenter);
    lblWebsiteLink->setTextFormat(Qt::RichText);
    lblWebsiteLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The label does not open links itself; linkActivated passes them to OpenDocument.
    lblWebsiteLink->setOpenExternalLinks(false);
    lblWebsiteLink->setGeometry(0, 215, Size.width(), 20);
    connect(lblWebsiteLink, &QLabel::linkActivated, this, [](const QString &Link) { OpenDocument(Link); });

    // A clear area over the picture that closes the box when clicked.
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setAttribute(Qt::WA_TranslucentBackground);
    // This area stops at y 185, above the year label (190) and the link (215), so clicks on the
    // link still reach the link.
    Label1->setGeometry(0, 0, Size.width(), 185);
    Label1->installEventFilter(this);

    // The client area takes the picture's size.
    setFixedSize(Size);
    // The dialog's palette is set before the label palettes are copied below, so those copies
    // already include this change.
    QPalette Pal = palette();
    Pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(Pal);
    QPalette White = lblAppVersion->palette();
    White.setColor(QPalette::WindowText, Qt::white);
    lblAppVersion->setPalette(White);
    lblYear->setPalette(White);
    // The style's link colour is a dark blue, lost on the picture's dark blue.
    QPalette Link = lblWebsiteLink->palette();
    // These palette colours reach the link only through the style attribute in WebsiteText, which
    // ShowAbout fills from this palette.
    Link.setColor(QPalette::Link, QColor(0x9f, 0xd4, 0xff));
    Link.setColor(QPalette::LinkVisited, QColor(0xd8, 0xb8, 0xff));
    lblWebsiteLink->setPalette(Link);
}

// Only a button release over Label1 closes the box and is consumed; every other event goes on to
// QDialog.
bool TfrmAbout::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == Label1 && Event->type() == QEvent::MouseButtonRelease) {
        accept();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

// Escape also calls accept, so exec reports Accepted however the box is closed.
void TfrmAbout::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter || Event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void ShowAbout(QWidget *Parent)
{
    TfrmAbout Form(Parent);
    // The label breaks the line where the text has its CR LF.
    Form.lblAppVersion->setText(QString::fromLatin1(VersionText)
                                    .arg(ProgramVersion, ProgramBuild)
                                    .replace(QLatin1String("\r\n"), QLatin1String("\n")));
    // The year is a fixed number passed to arg.
    Form.lblYear->setText(QString::fromUtf8(YearText).arg(2021));
    // The URL is HTML-escaped because it goes inside an attribute, and the colour goes in as the
    // #rrggbb name of the palette's Link colour. first() needs MakerSiteUrls to hold at least one
    // URL.
    Form.lblWebsiteLink->setText(QString::fromLatin1(WebsiteText)
                                     .arg(MakerSiteUrls.first().toHtmlEscaped(),
                                          Form.lblWebsiteLink->palette().color(QPalette::Link).name()));
    Form.exec();
}
