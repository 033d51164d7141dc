#pragma once

// The source page's words (and the command line's) for what the table found in a file: the encoding
// with its evidence, and the check of the records, in short Italian lines with the file's line
// numbers.

#include "table/source_check.h"

#include <QString>
#include <QStringList>

// The encodings the page offers, in the order of its drop-down.
const std::vector<TTextEncoding>& OfferedEncodings();
QString EncodingCaption(TTextEncoding encoding);

// Why the file reads in this encoding: what detection saw, or the user's choice.
QString EncodingEvidence(const TEncodingDetection& found, bool detected);

// One line per finding.
QStringList CheckReport(const TSourceCheck& check);

// When the check finds that the file is not text in its encoding (TSourceCheck::NotText), why
// nothing can be sent: "Il file «…» non sembra un file di testo nella codifica …"; else empty.
QString NotTextMessage(const TSourceCheck& check, const QString& file);
