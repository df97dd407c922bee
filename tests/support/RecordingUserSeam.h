#pragma once

#include "UserSeam.h"

#include <QList>
#include <QString>
#include <QThread>

// Answers the engine's message boxes without a window and remembers them.
// Installed for its lifetime; the previous seam comes back afterwards.
class TRecordingUserSeam : public TUserSeam
{
public:
    struct TShown {
        TMsgBoxKind Kind;
        QString Caption;
        QString Text;
        QThread *Thread;
    };

    explicit TRecordingUserSeam(bool answer = true) : Answer(answer) { FPrevious = SetUserSeam(this); }
    ~TRecordingUserSeam() override { SetUserSeam(FPrevious); }
    TRecordingUserSeam(const TRecordingUserSeam &) = delete;
    TRecordingUserSeam &operator=(const TRecordingUserSeam &) = delete;

    bool ShowMessage(TMsgBoxKind kind, const QString &caption, const QString &text) override
    {
        Shown.append({kind, caption, text, QThread::currentThread()});
        return Answer;
    }

    bool Answer; // what a confirmation is answered with
    QList<TShown> Shown;

private:
    TUserSeam *FPrevious = nullptr;
};
