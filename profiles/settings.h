#pragma once

// The program's fixed settings: its names, its version and the maker's web site. Everything the
// program shows about itself comes from here.

namespace settings {

// The application title: caption of every plain notice and of the error box.
inline constexpr const char* ApplicationTitle = "ZOLT Rowferry";
// The caption of the main window.
inline constexpr const char* MainWindowCaption = "Rowferry";

inline constexpr const char* MakerName = "ZOLT Software";
inline constexpr const char* CopyrightYear = "2024";
// The maker's web site; the about box shows it without its scheme.
inline constexpr const char* SiteUrl = "https://www.zolt.example";

inline constexpr const char* FileVersion = "1.0.1.2";
inline constexpr const char* ProductVersion = "Rowferry";
inline constexpr const char* AboutVersion = "Vers. 1.0";

// The name of the installed menu entry (.desktop file) and of the icon, as CMake installs them.
inline constexpr const char* DesktopId = "example.zolt.Rowferry";

// The profile file's name, beside the executable or in the user's configuration folder.
inline constexpr const char* ProfileFileName = "servers.csv";

} // namespace settings
