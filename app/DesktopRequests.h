#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <functional>

// Requests to the desktop that have no Qt call of their own: showing a file
// selected in the file manager and opening a file with a chosen program.

// The bus the requests go to: the session bus, or the one a test points at.
extern std::function<QDBusConnection()> DesktopBus;

// Whether a service runs or can be started on the bus.
bool ServiceAvailable(QDBusConnection &Bus, const QString &Name);
// Sends the call without waiting; false when it failed at once. When the
// service refuses it later, Fallback runs (not when it is only slow to answer).
bool CallOrElse(QDBusConnection &Bus, const QDBusMessage &Call, std::function<void()> Fallback);

// The file manager's ShowItems over D-Bus when a file manager offers it;
// otherwise, or when it refuses, the folder opens (without the file selected).
// A folder the desktop cannot open is reported to the user.
bool ShowFileInFolder(const QString &FileName);
// The desktop portal's application chooser for the file; without a portal, or
// when it refuses, the file's default program.
bool OpenFileWith(const QString &FileName);
