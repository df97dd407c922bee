#pragma once

#include "UserSeam.h"

// The program's message boxes: standard modal QMessageBox windows owned by the
// active window.
class TMessageBoxSeam : public TUserSeam
{
public:
    bool ShowMessage(TMsgBoxKind kind, const QString &caption, const QString &text) override;
};

// Installs one process-wide TMessageBoxSeam; call once at start-up.
void InstallMessageBoxes();
