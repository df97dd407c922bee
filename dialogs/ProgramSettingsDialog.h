#pragma once

#include "PLForm.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;
class QGroupBox;
class QPushButton;

// The program options: download folder and disk-space limit, interface
// behaviour, connections, proxy, slideshow, drop basket and data folders.
// Values are copied from the program settings into the controls and back
// only on OK.
class TfrmProgramSettings : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmProgramSettings(QWidget *Parent = nullptr);

    // Copies the settings into the controls and shows the page.
    void LoadSettings(int PageIndex);
    // Copies the controls back into the settings.
    void StoreSettings();

    QTreeWidget *pgtvOptions = nullptr;
    QStackedWidget *pglOptions = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    // General
    QLineEdit *edtDefDestDir = nullptr;
    QCheckBox *cbCreateSubfolders = nullptr;
    QSpinBox *udMinDiskFreeSpace = nullptr;
    // Interface
    QCheckBox *cbRememberSelectedFile = nullptr, *cbActiveSelectLastPic = nullptr,
              *cbAutoSelectNewPic = nullptr, *cbNotifyProjectCompleted = nullptr,
              *cbAutoPlayAudioVideo = nullptr, *cbSingleClickToOpen = nullptr, *cbMinimizeByEscape = nullptr,
              *cbAutoSelectStartedProjects = nullptr, *cbDeleteFilesToRecycleBin = nullptr,
              *cbMinimizeToTray = nullptr;
    // Connections
    QSpinBox *udParallelConnections = nullptr, *udAttempts = nullptr, *udPauseBetweenAttempts = nullptr,
             *udMaxDownloadSpeed = nullptr;
    QLabel *lbSpeedlWarning = nullptr;
    // Proxy
    QRadioButton *rbDirectConnection = nullptr, *rbHttpProxy = nullptr, *rbSocksProxy = nullptr;
    QGroupBox *gbProxySettings = nullptr;
    QLineEdit *edtProxyHost = nullptr;
    QSpinBox *udProxyPort = nullptr;
    QComboBox *cbxProxyVersion = nullptr;
    QLabel *lblProxyUser = nullptr, *lblProxyPassword = nullptr;
    QLineEdit *edtProxyUser = nullptr, *edtProxyPassword = nullptr;
    // Slide show
    QButtonGroup *rgSequence = nullptr;
    QSlider *tbDelay = nullptr;
    QSpinBox *udDelay = nullptr;
    // Drop basket
    QLineEdit *edtDefDropProjectFolder = nullptr;
    QCheckBox *cbUseWizardWhenDropUrl = nullptr, *cbStartDroppedProjectsImmediately = nullptr;
    // System
    QLineEdit *edtThumbCacheDir = nullptr, *edtAppDataDir = nullptr;

    int iUseProxy = 0;

    // Whether the drop basket page's Reset was pressed: the basket's own
    // place is to be forgotten, which only its owner can do.
    bool BasketPlaceReset() const { return FBasketPlaceReset; }

protected:
    void accept() override;

private:
    void CreatePages();
    QWidget *AddPage(const QString &Caption);
    void ProxyKindClicked(int Kind);
    // Enables the user and password edits for the proxy kind and version;
    // with Clear, empties what the chosen kind cannot carry.
    void ApplyProxyVersionRule(bool Clear);
    void BrowseFolder(QLineEdit *Edit, const QString &Title);

    bool FBasketPlaceReset = false;
};

// Shows the options at a page (0 the first); true when the user confirmed.
// BasketPlaceReset, when given, tells whether the user confirmed a Reset of
// the drop basket page.
bool ShowProgramSettings(int PageIndex, QWidget *Parent = nullptr, bool *BasketPlaceReset = nullptr);
