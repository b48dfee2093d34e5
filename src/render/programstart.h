#pragma once

// What both programs do before their QApplication exists: memory given back promptly, files
// private whatever the umask, the web engine ready for the page scheme.
void prepareProgram();
// The names that place the settings, for both programs alike; after QApplication exists.
void nameProgram();
// The browser engine's start-up notes are left off standard error; warnings pass.
void quietenEngineNotes();
