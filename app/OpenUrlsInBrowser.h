#pragma once

#include "PLForm.h"

#include <QStringList>

class QListWidget;
class QPushButton;

// A check list of addresses to open in the web browser.
class TfrmOpenUrlsInBrowser : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmOpenUrlsInBrowser(QWidget *Parent = nullptr);

    QListWidget *ListView1;
    QPushButton *btnOK;
    QPushButton *btnCancel;
};

// One row per address, the first three checked; on OK every checked address
// is opened in the default browser, in list order.
void OpenCheckedUrlsInBrowser(const QStringList &Urls, QWidget *Parent = nullptr);
