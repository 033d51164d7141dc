#pragma once

// The program from start to end, once the platform's application object exists: the title and
// icon, the main window (whose creation opens the profile file in exeDir) and the about box,
// the message loop, and the windows' destruction, which writes the changed tables. Returns the
// exit code: 0, or 217 when a failure outside every handler was answered with OK.

#include <QString>

class QTranslator;
class TDialogs;

// Loads Qt's own Italian texts (the file dialog's "Cerca in:", the edits' menus) into the
// translator and installs it, as a Windows program gets its system dialogs in the user's
// language; false when the platform has none installed. The translator must outlive its use.
bool InstallQtTranslations(QTranslator& translator);

int RunProgram(TDialogs& dialogs, const QString& exeDir);

// What "rowferry --version" prints: the program's name and version on the first line, the
// profile file that the program in exeDir uses on the second.
QString VersionText(const QString& exeDir);
