#pragma once

// Helpers for tests that drive the program's dialogs: a private data folder,
// a stand-in for the main window, counted beeps, scripted answers to
// questions and a way to work in a modal dialog while it runs.

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MainWindowIntf.h"
#include "StrList.h"
#include "SystemBeep.h"
#include "UrlHelpers.h"
#include "UserSeam.h"

#include <QApplication>
#include <QDir>
#include <QList>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Runs Fn on the next modal dialog that is not Current, once it is shown.
// The dialog must be seen on two ticks in a row: a dialog that serves events
// while it is being shown is seen once before its own event loop runs.
inline void OnNextModal(std::function<void(QWidget *)> Fn, QWidget *Current = nullptr)
{
    auto *Timer = new QTimer;
    Timer->setInterval(10);
    QPointer<QWidget> Skip(Current);
    auto Seen = std::make_shared<QPointer<QWidget>>();
    QObject::connect(Timer, &QTimer::timeout, [Timer, Fn, Skip, Seen] {
        QWidget *M = QApplication::activeModalWidget();
        if (!M || M == Skip || !M->isVisible()) {
            *Seen = nullptr;
            return;
        }
        if (*Seen != M) {
            *Seen = M;
            return;
        }
        Timer->stop();
        Timer->deleteLater();
        Fn(M);
    });
    Timer->start();
}

template <class T> T *Child(QWidget *Parent, const char *Name)
{
    T *W = Parent->findChild<T *>(QString::fromLatin1(Name));
    EXPECT_NE(W, nullptr) << Name;
    return W;
}

// Counts the beeps while it lives.
struct TBeepCounter {
    TBeepCounter()
    {
        FPrevious = SetBeepFunc([this] { ++Count; });
    }
    ~TBeepCounter() { SetBeepFunc(FPrevious); }
    int Count = 0;
    TBeepFunc FPrevious;
};

// Answers the questions in the given order (then Yes), records every box.
class TScriptedSeam : public TUserSeam
{
public:
    explicit TScriptedSeam(std::deque<bool> Answers = {}) : FAnswers(std::move(Answers))
    {
        FPrevious = SetUserSeam(this);
    }
    ~TScriptedSeam() override { SetUserSeam(FPrevious); }
    bool ShowMessage(TMsgBoxKind Kind, const QString &, const QString &Text) override
    {
        Shown << Text;
        if (Kind != TMsgBoxKind::mbConfirmation)
            return false;
        if (FAnswers.empty())
            return true;
        const bool A = FAnswers.front();
        FAnswers.pop_front();
        return A;
    }
    QStringList Shown;

private:
    std::deque<bool> FAnswers;
    TUserSeam *FPrevious = nullptr;
};

// The main window as the dialogs see it: a site password list and counters.
class TFakeMainWindow : public TMainWindowIntf
{
public:
    TFakeMainWindow() : Passwords(3)
    {
        FPrevious = MainWindow;
        MainWindow = this;
    }
    ~TFakeMainWindow() override { MainWindow = FPrevious; }

    void SetSitePassword(const QString &Url, const QString &UserName, const QString &Password) override
    {
        const QString Host = UrlHostOf(Url);
        int Row = -1;
        for (int i = 0; i < Passwords.Count(); ++i)
            if (Passwords.GetItems(0, i) == Host)
                Row = i;
        if (Row < 0)
            Row = Passwords.Add(Host);
        Passwords.SetItems(0, Row, Host);
        Passwords.SetItems(1, Row, UserName);
        Passwords.SetItems(2, Row, ScrambleText(Password, PasswordScrambleKey));
    }
    void GetSitePassword(const QString &Url, QString &UserName, QString &Password) const override
    {
        UserName.clear();
        Password.clear();
        const QString Host = UrlHostOf(Url);
        for (int i = 0; i < Passwords.Count(); ++i)
            if (Passwords.GetItems(0, i) == Host) {
                UserName = Passwords.GetItems(1, i);
                Password = UnscrambleText(Passwords.GetItems(2, i), PasswordScrambleKey);
            }
    }
    TMultiStringList *SitePasswordList() const override { return const_cast<TMultiStringList *>(&Passwords); }
    void DownloadProject(const QString &, const QString &) override {}
    void HidePlayer() override { ++PlayerHidden; }
    TDownloadManager *DownloadManager() const override { return DM; }
    const QTreeWidget *ProjectTree() const override { return nullptr; }

    TMultiStringList Passwords;
    TDownloadManager *DM = nullptr;
    int PlayerHidden = 0;

private:
    TMainWindowIntf *FPrevious = nullptr;
};

// A private data folder with its own templates folder.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FHome.isValid());
        FOldAppDataDir = AppDataDir;
        FOldTemplatesDir = TemplatesDir;
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FHome.filePath("projects") + '/';
        QDir().mkpath(ProjectsDir);
        AppDataDir = FHome.filePath("data") + '/';
        TemplatesDir = AppDataDir + "Templates/";
        QDir().mkpath(TemplatesDir);
    }
    void TearDown() override
    {
        AppDataDir = FOldAppDataDir;
        TemplatesDir = FOldTemplatesDir;
        ProjectsDir = FOldProjectsDir;
    }
    QString Path(const QString &Name) const { return FHome.filePath(Name); }

    QTemporaryDir FHome;
    QString FOldAppDataDir, FOldTemplatesDir, FOldProjectsDir;
};
