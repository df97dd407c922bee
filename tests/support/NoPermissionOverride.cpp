/*
 * Takes the capabilities that override file permissions out of the calling thread's effective set
 * through the raw capget and capset system calls, and puts them back in the destructor. The
 * constructor first saves the effective, permitted and inheritable sets of both 32-bit capability
 * words, so the destructor can restore them exactly. It does that only when the drop really took
 * place. UnreadableFilesHold tests the result directly by trying to read a probe file of mode 000.
 */
#include "NoPermissionOverride.h"

#include <QFile>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

bool GetCaps(__user_cap_data_struct AData[2])
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &Header, AData) == 0;
}

bool SetCaps(__user_cap_data_struct AData[2])
{
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &Header, AData) == 0;
}

} // namespace

TNoPermissionOverride::TNoPermissionOverride()
{
    __user_cap_data_struct Data[2] = {};
    if (!GetCaps(Data))
        return;
    // FSaved holds three entries per word: index 0..2 for word 0 and 3..5 for word 1.
    for (int i = 0; i < 2; ++i) {
        FSaved[i * 3] = Data[i].effective;
        FSaved[i * 3 + 1] = Data[i].permitted;
        FSaved[i * 3 + 2] = Data[i].inheritable;
    }
    // All three capability numbers are below 32, so they sit in word 0 only.
    const uint32_t Drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // An ordinary user holds none of them; FChanged then stays false and the destructor changes
    // nothing.
    if ((Data[0].effective & Drop) == 0)
        return;
    Data[0].effective &= ~Drop;
    FChanged = SetCaps(Data);
}

TNoPermissionOverride::~TNoPermissionOverride()
{
    if (!FChanged)
        return;
    __user_cap_data_struct Data[2] = {};
    for (int i = 0; i < 2; ++i) {
        Data[i].effective = FSaved[i * 3];
        Data[i].permitted = FSaved[i * 3 + 1];
        Data[i].inheritable = FSaved[i * 3 + 2];
    }
    SetCaps(Data);
}

bool TNoPermissionOverride::UnreadableFilesHold(const QString &AFolder)
{
    const QString Path = AFolder + QStringLiteral("/.unreadable-probe");
    {
        QFile F(Path);
        if (!F.open(QIODevice::WriteOnly) || F.write("x") != 1)
            return false;
    }
    // An empty permission set is mode 000.
    QFile::setPermissions(Path, {});
    QFile F(Path);
    const bool Opened = F.open(QIODevice::ReadOnly);
    F.close();
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner);
    QFile::remove(Path);
    // True only when the read-only open failed.
    return !Opened;
}
