/*
 * Builds a modal log-in dialog with a button panel, an address bar, one browser and a status bar,
 * and lets page scripts open it through ShowBrowserDialog. ShowBrowserDialog refuses addresses
 * other than web pages, sets FUrl and the panels' visibility, then runs the dialog. The first
 * showEvent loads FUrl. Popups are either dropped or opened in top-level views listed in FPopups,
 * which the destructor deletes.
 */
#include "PLBrowserDialog.h"

#include "PLPageBridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

TfrmBrowserDialog::TfrmBrowserDialog(QWidget *AParent) : QDialog(AParent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QWidget(this);
    auto *buttons = new QHBoxLayout(Panel1);
    btnContinue =
        new QPushButton(QStringLiteral("Continue Downloading (log in, then click this button)"), Panel1);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), Panel1);
    cbBlockPopup = new QCheckBox(QStringLiteral("&Block Popup Windows"), Panel1);
    cbBlockPopup->setChecked(true);
    buttons->addWidget(btnContinue);
    buttons->addWidget(btnCancel);
    buttons->addWidget(cbBlockPopup);
    buttons->addStretch();

    Panel2 = new QWidget(this);
    auto *address = new QHBoxLayout(Panel2);
    Label2 = new QLabel(QStringLiteral("&Address (URL):"), Panel2);
    edtUrl = new QLineEdit(QStringLiteral("about:blank"), Panel2);
    Label2->setBuddy(edtUrl);
    btnGo = new QPushButton(QStringLiteral("GO"), Panel2);
    address->addWidget(Label2);
    address->addWidget(edtUrl, 1);
    address->addWidget(btnGo);

    Chromium = new QWebEngineView(this);
    // The page is parented to the view, so it is freed with the view.
    FPage = new TPLBridgedPage(Chromium);
    Chromium->setPage(FPage);

    SB = new QStatusBar(this);
    SB->setSizeGripEnabled(false);

    layout->addWidget(Panel1);
    layout->addWidget(Panel2);
    layout->addWidget(Chromium, 1);
    layout->addWidget(SB);

    // Accepting the dialog is the only way ShowBrowserDialog returns true once the dialog has run.
    connect(btnContinue, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnGo, &QPushButton::clicked, this, [this]() { Go(); });
    connect(edtUrl, &QLineEdit::returnPressed, this, [this]() { Go(); });
    connect(FPage, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &AUrl) { edtUrl->setText(AUrl.toString()); });
    connect(FPage, &QWebEnginePage::titleChanged, this,
            [this](const QString &ATitle) { setWindowTitle(ATitle); });
    connect(FPage, &QWebEnginePage::linkHovered, this,
            [this](const QString &AUrl) { SB->showMessage(AUrl); });
    connect(FPage, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &ARequest) { NewWindowRequested(ARequest); });

    resize(825, 722);
}

TfrmBrowserDialog::~TfrmBrowserDialog()
{
    // A popup the user already closed deleted itself, so its QPointer reads null and the delete
    // does nothing.
    for (const QPointer<QWebEngineView> &v : FPopups)
        delete v.data();
}

void TfrmBrowserDialog::showEvent(QShowEvent *AEvent)
{
    QDialog::showEvent(AEvent);
    // FUrl is set by ShowBrowserDialog after construction, so the load waits for the first show;
    // FLoaded keeps later shows from reloading the page.
    if (!FLoaded) {
        FLoaded = true;
        if (!FUrl.isEmpty())
            Chromium->load(QUrl::fromUserInput(FUrl));
    }
}

void TfrmBrowserDialog::Go()
{
    const QString text = edtUrl->text().trimmed();
    if (!text.isEmpty())
        Chromium->load(QUrl::fromUserInput(text));
}

void TfrmBrowserDialog::NewWindowRequested(QWebEngineNewWindowRequest &ARequest)
{
    // Not taking the request cancels the popup.
    if (cbBlockPopup->isChecked())
        return;
    // With no parent the popup is a separate top-level window; WA_DeleteOnClose frees it when it
    // is closed.
    auto *view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    auto *page = new TPLBridgedPage(view);
    view->setPage(page);
    ARequest.openIn(page);
    // A script's window.close() closes the view, which then deletes itself.
    connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
    FPopups.append(view);
    view->resize(800, 600);
    view->show();
}

bool ShowBrowserDialog(const QString &AUrl, bool AShowToolbar, bool AResizeable)
{
    // Page scripts choose the address: nothing but a web page opens here (a
    // local file would run with the extension and read the disk).
    const QString scheme = QUrl::fromUserInput(AUrl).scheme().toLower();
    if (!AUrl.isEmpty() && AUrl != QLatin1String("about:blank") && scheme != QLatin1String("http") &&
        scheme != QLatin1String("https"))
        return false;
    TfrmBrowserDialog dialog(QApplication::activeWindow());
    dialog.FUrl = AUrl;
    dialog.Panel1->setVisible(AShowToolbar);
    dialog.Panel2->setVisible(AShowToolbar);
    if (!AResizeable) {
        dialog.SB->hide();
        // Fixes the size set in the constructor, 825 by 722.
        dialog.setFixedSize(dialog.size());
    }
    return dialog.exec() == QDialog::Accepted;
}
