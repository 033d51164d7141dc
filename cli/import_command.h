#pragma once

// The import without the window: "rowferry import --profile NAME --file PATH --table NAME ...",
// for scheduled jobs. The same engine, the same profile file and the same password key as the
// window; no display needed.

#include <QString>
#include <QStringList>

// Runs the command; `arguments` are the program's (the program's name, then "import", then the
// options). Writes the check of the file, progress and messages to stderr, the closing summary
// to stdout. Returns the exit code: 0 when every record is in the table, 1 when the run stopped
// (the message says how to go on), 2 for a mistake in the command or its inputs (nothing was
// sent), 3 when the run completed with records set aside (--skip-rejects), 130 when
// interrupted (Ctrl+C).
int RunImportCommand(const QStringList& arguments, const QString& exeDir);
