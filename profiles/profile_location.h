#pragma once

// Where the program keeps its connection profiles. A copy of the program in a folder of its own
// (a portable copy, a build folder) keeps servers.csv beside itself; an installed program, whose
// folder the user cannot write, keeps it in the user's configuration folder.

#include <QString>

// The user's configuration folder of the program (~/.config/rowferry, or under
// XDG_CONFIG_HOME), created readable by its owner only when it is missing. Returns the path
// whether or not it could be created: whoever opens a file in it then says what went wrong.
QString UserConfigFolder();
// The same folder's path, nothing created.
QString UserConfigFolderPath();

// The profile file for the program whose executable lies in exeDir: servers.csv beside the
// executable when that folder already holds one or the user can write there, otherwise
// servers.csv in UserConfigFolder(): the folder is then created when missing, and the file too,
// holding only the line of column names, so that a new user's first start opens an empty list
// of profiles. Never throws.
QString ProfileFilePath(const QString& exeDir);

// The file that ProfileFilePath chooses, found without creating any file or folder: for those
// who only read the profiles (the command line, the version text). The choice itself may try
// a file in exeDir, which goes at once.
QString FindProfileFile(const QString& exeDir);
