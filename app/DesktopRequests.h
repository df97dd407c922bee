#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

// Requests to the desktop that have no Qt call of their own: showing a file
// selected in the file manager and opening a file with a chosen program.

// The bus the requests go to: the session bus, or the one a test points at.
extern std::function<QDBusConnection()> DesktopBus;

// The file manager's ShowItems over D-Bus when a file manager offers it;
// otherwise, or when it refuses, the folder opens (without the file selected).
// A folder the desktop cannot open is reported to the user.
bool ShowFileInFolder(const QString &FileName);
// The desktop portal's application chooser for the file; without a portal, or
// when it refuses, the file's default program.
bool OpenFileWith(const QString &FileName);
