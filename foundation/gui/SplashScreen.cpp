/*
 * The startup splash window: a fixed white form with a title, a status line and a "Loading..."
 * label. It registers itself as the global form and as the splash status handler. The destructor
 * removes both only when they still belong to this form. SetStatus elides the text and pumps
 * events at most once per 50 ms.
 */
#include "SplashScreen.h"

#include "SplashStatus.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TfrmSplashScreen *frmSplashScreen = nullptr;

TfrmSplashScreen::TfrmSplashScreen(QWidget *CenterOn)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmSplashScreen"));
    setFixedSize(300, 170);
    setAutoFillBackground(true);
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, Qt::white);
    Pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(Pal);

    auto *Layout = new QVBoxLayout(this);
    auto *Title = new QLabel(QStringLiteral("Pelmora"), this);
    QFont TitleFont(QStringLiteral("Verdana"));
    TitleFont.setPixelSize(28);
    TitleFont.setBold(true);
    Title->setFont(TitleFont);
    Title->setAlignment(Qt::AlignCenter);
    Layout->addWidget(Title, 1);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    QFont StatusFont(QStringLiteral("Tahoma"));
    StatusFont.setPixelSize(11);
    lblStatus->setFont(StatusFont);
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->setTextFormat(Qt::PlainText);
    Layout->addWidget(lblStatus);

    auto *Loading = new QLabel(QStringLiteral("Loading..."), this);
    Loading->setObjectName(QStringLiteral("lblLoading"));
    QFont LoadingFont(QStringLiteral("Verdana"));
    LoadingFont.setPixelSize(19);
    LoadingFont.setBold(true);
    Loading->setFont(LoadingFont);
    Loading->setAlignment(Qt::AlignCenter);
    Layout->addWidget(Loading);

    // The form is centred on the given window's frame, or on the screen's available area, or on a
    // 300x170 rectangle when there is no screen.
    const QRect Area = CenterOn ? CenterOn->frameGeometry()
                                : (screen() ? screen()->availableGeometry() : QRect(0, 0, 300, 170));
    move(Area.center() - QPoint(width() / 2, height() / 2));

    frmSplashScreen = this;
    // From here on, splash status texts reach SetStatus until the destructor clears the handler.
    SetSplashStatusHandler([this](const QString &Text) { SetStatus(Text); });
}

TfrmSplashScreen::~TfrmSplashScreen()
{
    // A newer splash form may have replaced this one; its registration is left in place.
    if (frmSplashScreen == this) {
        frmSplashScreen = nullptr;
        SetSplashStatusHandler({});
    }
}

void TfrmSplashScreen::SetStatus(const QString &Text)
{
    // Cut with an ellipsis at the end when the text is wider than the form.
    lblStatus->setText(lblStatus->fontMetrics().elidedText(Text, Qt::ElideRight, width() - 16));
    // The timer is invalid at first, so the first status always pumps events. After that, a pump
    // happens only when more than 50 ms have passed since the last one.
    if (!FTime.isValid() || FTime.elapsed() > 50) {
        // Only paint and housekeeping: no user input reaches a half-built window.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ++FPumps;
        FTime.start();
    }
}
