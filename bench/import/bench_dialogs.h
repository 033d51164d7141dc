#pragma once

// The dialogs of a benchmark that drives the window: every one answered at once, the file
// dialog with the benchmark's file, the errors kept to be printed.

#include "ui/dialogs.h"

#include <QStringList>

class TBenchDialogs : public TDialogs {
public:
    QString File;
    QStringList Errors;
    void Notice(const QString&) override { }
    void Message(const QString& caption, const QString& text, TMessageKind kind) override
    {
        if (kind == TMessageKind::Error)
            Errors << caption + QStringLiteral(": ") + text;
    }
    bool ErrorBox(const QString& text) override
    {
        Errors << text;
        return true;
    }
    bool Confirm(const QString&, const QString&) override { return true; }
    std::optional<QString> OpenFile(const QString&, const QString&) override { return File; }
};
