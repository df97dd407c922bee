#pragma once
#include <QString>

// Points HOME and the XDG folders of this test process at a fresh private
// folder, so no test reads or writes the real user's profile. Call before the
// application object exists. Returns the folder.
QString SetUpTestEnvironment();
