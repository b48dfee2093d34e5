#pragma once

// What both programs do before their QApplication exists: memory given back promptly, files
// private whatever the umask, the web engine ready for the page scheme.
void prepareProgram();
// The names that place the settings, for both programs alike; after QApplication exists.
void nameProgram();
// The browser engine's start-up notes are left off standard error; warnings pass.
void quietenEngineNotes();
// From now on Qt's own warnings (a font size of 0 in a message, ...) are left off too: only
// errors and this program's own categories reach standard error. Helpers started later do the
// same.
void quietenQtWarnings();
