#pragma once

// The libraries speak bytes (file contents, server messages); the windows speak QString.

#include <QString>
#include <string>
#include <string_view>

// Bytes as window text: read as UTF-8 when they are valid UTF-8, otherwise converted from the
// system's code page.
QString FromBytes(std::string_view bytes);

// Window text as the UTF-8 bytes the libraries take.
std::string ToBytes(const QString& text);

// The longest start of the text whose UTF-8 form takes at most maxBytes bytes, never ending in
// the middle of a character: the columns of a table are sized in bytes.
QString LeftBytes(const QString& text, int maxBytes);

// A file name as the libraries take it: UTF-8 on every platform (the table turns it into the
// system's wide name on Windows), never the ANSI code page.
std::string FileNameBytes(const QString& path);
