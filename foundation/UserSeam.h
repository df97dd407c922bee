#pragma once

#include <QString>

// The kinds of message box the engine asks the user with.
enum class TMsgBoxKind { mbError, mbInformation, mbWarning, mbConfirmation };

// Where the engine reaches the user. The program installs a widget-based
// implementation at start (foundation/gui/MessageBoxes.h); tests install their
// own that answer without a window. The engine never links widgets itself.
class TUserSeam
{
public:
    virtual ~TUserSeam() = default;
    // Shows one modal box and returns when it is closed. The result is true only
    // when a confirmation is answered Yes; it is ignored for the other kinds.
    virtual bool ShowMessage(TMsgBoxKind kind, const QString &caption, const QString &text) = 0;
};

// Installs the seam (not owned; nullptr removes it) and returns the previous one.
// Without a seam, boxes go to the log and confirmations are answered No.
TUserSeam *SetUserSeam(TUserSeam *seam);
TUserSeam *GetUserSeam();
