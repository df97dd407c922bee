#pragma once

#include <QString>
#include <cstdint>

// While it lives, the calling thread meets file permissions as an ordinary
// user does, also when the tests run as root (root reads and writes every
// file): the capabilities that pass over them are taken out of the thread's
// effective set and come back afterwards. Files the tests make unreadable
// (mode 000) are then unreadable for the code under test on this thread.
class TNoPermissionOverride
{
public:
    TNoPermissionOverride();
    ~TNoPermissionOverride();
    TNoPermissionOverride(const TNoPermissionOverride &) = delete;
    TNoPermissionOverride &operator=(const TNoPermissionOverride &) = delete;

    // True when a file of mode 000 really cannot be opened now (checked with
    // a file of its own in AFolder).
    static bool UnreadableFilesHold(const QString &AFolder);

private:
    uint32_t FSaved[6] = {}; // effective, permitted, inheritable for both words
    bool FChanged = false;
};
