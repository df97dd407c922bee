#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QWebEngineNewWindowRequest;
class QWebEngineView;
class QWidget;
class TPLBridgedPage;

// A modal window with one browser in which the user logs in to a site; the
// cookies land in the shared profile.
class TfrmBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmBrowserDialog(QWidget *AParent = nullptr);
    ~TfrmBrowserDialog() override;

    QStatusBar *SB;
    QWidget *Panel2;
    QLabel *Label2;
    QLineEdit *edtUrl;
    QPushButton *btnGo;
    QWidget *Panel1;
    QPushButton *btnContinue;
    QPushButton *btnCancel;
    QCheckBox *cbBlockPopup;
    QWebEngineView *Chromium;
    QString FUrl;

    // Popup windows the user allowed; they close with the dialog.
    const QList<QPointer<QWebEngineView>> &Popups() const { return FPopups; }
    TPLBridgedPage *Page() const { return FPage; }

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void NewWindowRequested(QWebEngineNewWindowRequest &ARequest);
    void Go();

    TPLBridgedPage *FPage;
    bool FLoaded = false;
    QList<QPointer<QWebEngineView>> FPopups;
};

// Shows the log-in dialog on AUrl; true only when it was closed with its
// Continue button. An address that is not a web page gives false at once.
bool ShowBrowserDialog(const QString &AUrl, bool AShowToolbar, bool AResizeable);
