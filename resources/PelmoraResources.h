#pragma once

// Registers the program resources (":/PSL", ":/CUSTOM_SCRIPT_JS", ":/EXTENSION", ...).
// Safe to call any number of times from the main thread.
void PelmoraInitResources();
