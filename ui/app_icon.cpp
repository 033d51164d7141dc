#include "ui/app_icon.h"

// The images are compiled into this static library: a reference from inside it makes the linker
// keep them.
static void InitResources()
{
    Q_INIT_RESOURCE(rowferry);
}

QIcon ApplicationIcon()
{
    static const bool initialised = (InitResources(), true);
    Q_UNUSED(initialised);
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128, 256 })
        icon.addFile(QStringLiteral(":/rowferry/icon-%1").arg(size), QSize(size, size));
    icon.addFile(QStringLiteral(":/rowferry/icon"), QSize(512, 512));
    return icon;
}
