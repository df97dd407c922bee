/*
 * Shows the engine's message boxes as standard QMessageBox windows and installs itself as the
 * process's user seam. Each kind maps to an icon. Only a confirmation gets Yes and No buttons,
 * with Yes as the default.
 */
#include "MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

bool TMessageBoxSeam::ShowMessage(TMsgBoxKind kind, const QString &caption, const QString &text)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case TMsgBoxKind::mbError:
        icon = QMessageBox::Critical;
        break;
    case TMsgBoxKind::mbInformation:
        icon = QMessageBox::Information;
        break;
    case TMsgBoxKind::mbWarning:
        icon = QMessageBox::Warning;
        break;
    case TMsgBoxKind::mbConfirmation:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    // The active window owns the box; when no window is active there is no owner.
    QMessageBox box(icon, caption, text, buttons, QApplication::activeWindow());
    // Messages carry names, titles and server reasons as they came.
    box.setTextFormat(Qt::PlainText);
    if (kind == TMsgBoxKind::mbConfirmation)
        box.setDefaultButton(QMessageBox::Yes);
    // Only a confirmation has a Yes button, so the other kinds always return false.
    return box.exec() == QMessageBox::Yes;
}

void InstallMessageBoxes()
{
    // The static instance outlives every caller, which the seam pointer needs because it does not
    // own what it points to.
    static TMessageBoxSeam seam;
    SetUserSeam(&seam);
}
