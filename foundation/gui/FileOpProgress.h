#pragma once

// Gives every file operation without flSilent a progress window, modal to its
// owner's window, whose Cancel stops the operation. Called once at start.
void InstallFileOpProgressWindow();
