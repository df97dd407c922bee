/*
 * Supplies the progress window that file operations get through the factory this file registers.
 * Each operation gets its own QProgressDialog, which is created hidden and destroyed with the
 * object. Update pushes only the changed values, pumps events and reports whether the user has
 * cancelled.
 */
#include "FileOpProgress.h"

#include "FileOp.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QWidget>

namespace
{

class TFileOpProgressWindow : public TFileOpProgress
{
public:
    TFileOpProgressWindow(const QString &Title, QObject *OwnerWindow)
    {
        QWidget *Owner = qobject_cast<QWidget *>(OwnerWindow);
        // The dialog belongs to the owner's top-level window, so the window-modal mode blocks that
        // window only. Without a widget owner the dialog has no parent and blocks the whole
        // application.
        FDialog = new QProgressDialog(Owner ? Owner->window() : nullptr);
        FDialog->setObjectName(QStringLiteral("FileOpProgress"));
        // The label names files, whatever they look like.
        auto *Label = new QLabel(FDialog);
        Label->setTextFormat(Qt::PlainText);
        FDialog->setLabel(Label);
        FDialog->setWindowModality(Owner ? Qt::WindowModal : Qt::ApplicationModal);
        FDialog->setWindowTitle(Title);
        // With both of these off, reaching Total neither hides nor resets the dialog, so
        // wasCanceled keeps its answer until the object is destroyed.
        FDialog->setAutoClose(false);
        FDialog->setAutoReset(false);
        FDialog->setMinimumDuration(500);
    }
    ~TFileOpProgressWindow() override { delete FDialog; }

    bool Update(const QString &Text, int Done, int Total) override
    {
        // Each setter is called only for a value that differs, which spares a repaint on every
        // Update call made with unchanged values.
        if (FDialog->maximum() != Total)
            FDialog->setMaximum(Total);
        if (FDialog->labelText() != Text)
            FDialog->setLabelText(Text);
        if (FDialog->value() != Done)
            FDialog->setValue(Done);
        // Pumping events lets the dialog appear after its delay, paint, and receive a Cancel click
        // that the next line then reads.
        QCoreApplication::processEvents();
        return !FDialog->wasCanceled();
    }

private:
    QProgressDialog *FDialog;
};

} // namespace

void InstallFileOpProgressWindow()
{
    SetFileOpProgressFactory(
        [](const QString &Title, QObject *OwnerWindow) -> std::unique_ptr<TFileOpProgress> {
            return std::make_unique<TFileOpProgressWindow>(Title, OwnerWindow);
        });
}
