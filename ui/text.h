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
