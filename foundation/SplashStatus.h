#pragma once

#include <QString>
#include <functional>

// Status line of the start-up splash screen. Engine code reports what it is
// loading through SetSplashStatus; it does nothing unless the program has
// installed a handler (the splash form, while it exists).
using TSplashStatusHandler = std::function<void(const QString &Text)>;

void SetSplashStatus(const QString &Text);
// Installs the handler (or removes it with an empty one); main thread only.
void SetSplashStatusHandler(TSplashStatusHandler Handler);
