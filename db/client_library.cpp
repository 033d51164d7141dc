/*
 * Wraps the platform's dynamic loader behind untyped handles, so that callers bind driver
 * functions without knowing which loader is underneath. Each successful open takes a reference
 * that one close gives back, and an address found in a library is good only while a reference to
 * it is left.
 */
#include "db/client_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rowferry::db {

void* OpenLibrary(const std::string& file)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(file.c_str()));
#else
    // RTLD_LOCAL: the libraries' symbols must not resolve anyone else's.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void CloseLibrary(void* library)
{
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

void* FindSymbol(void* library, const char* name)
{
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

std::string NoLibraryMessage(const std::vector<std::string>& files)
{
    std::string names;
    for (const std::string& file : files) {
        // Separators go between names: "libpq.so.5" and "libpq.so" give "libpq.so.5, libpq.so".
        if (!names.empty())
            names += ", ";
        names += file;
    }
    return "None of the dynamic libraries can be found or is not loadable: " + names + " !\n\r"
        + "Use TDbConnection.LibraryLocation if the location is invalid.";
}

} // namespace rowferry::db
