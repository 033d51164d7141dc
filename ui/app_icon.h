#pragma once

#include <QIcon>

// The application icon with all its images (16 to 512 pixels), from the program's resources.
QIcon ApplicationIcon();
