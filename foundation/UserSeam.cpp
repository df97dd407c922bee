/*
 * Keeps the installed user seam in one atomic pointer, so any thread may swap it or read it.
 */
#include "UserSeam.h"

#include <atomic>

namespace
{
std::atomic<TUserSeam *> InstalledSeam{nullptr};
}

TUserSeam *SetUserSeam(TUserSeam *seam)
{
    return InstalledSeam.exchange(seam);
}

TUserSeam *GetUserSeam()
{
    return InstalledSeam.load();
}
