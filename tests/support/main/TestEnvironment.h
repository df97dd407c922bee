#pragma once
#include <QString>

// Points HOME and the XDG folders of this test process at a fresh private
// folder, so no test reads or writes the real user's profile. Call before the
// application object exists. Returns the folder. The folder is removed when
// the process ends (return from main or exit); a test program started by a
// test shares its parent's folder and leaves it to the parent.
QString SetUpTestEnvironment();
