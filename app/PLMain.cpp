#include "PLMain.h"

TfrmPelmora *frmPelmora = nullptr;

TfrmPelmora::TfrmPelmora(QWidget *Parent) : QMainWindow(Parent)
{
    setObjectName(QStringLiteral("frmPelmora"));
    frmPelmora = this;
}

TfrmPelmora::~TfrmPelmora()
{
    if (frmPelmora == this)
        frmPelmora = nullptr;
}

void TfrmPelmora::RestoreWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
