#pragma once

// Client libraries loaded at run time. A library, once loaded, stays loaded for the rest of the
// process: connections come and go, but the library's own global state (handlers, caches) must
// outlive them.

#include "table/database_error.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rowferry::db {

// Loads a library file; nullptr when it cannot be found or loaded.
void* OpenLibrary(const std::string& file);
// Drops one reference taken by OpenLibrary.
void CloseLibrary(void* library);
// The address of an exported symbol; nullptr when the library has none of that name.
void* FindSymbol(void* library, const char* name);

// "None of the dynamic libraries can be found or is not loadable: ..." for the files tried.
std::string NoLibraryMessage(const std::vector<std::string>& files);

// The function table TApi bound from the first of `files` that loads and offers every function
// (TApi::Bind returns false otherwise). A table is built once per loaded library and kept for
// the life of the process. Throws EDatabaseError with NoLibraryMessage when no file serves.
template <class TApi> const TApi& BindFirstLibrary(const std::vector<std::string>& files)
{
    static std::mutex mutex;
    static std::map<void*, std::unique_ptr<TApi>> bound;
    std::lock_guard lock(mutex);
    for (const std::string& file : files) {
        void* library = OpenLibrary(file);
        if (!library)
            continue;
        if (auto found = bound.find(library); found != bound.end()) {
            CloseLibrary(library); // the table already holds a reference
            return *found->second;
        }
        auto api = std::make_unique<TApi>();
        if (!api->Bind(library)) {
            CloseLibrary(library);
            continue;
        }
        return *bound.emplace(library, std::move(api)).first->second;
    }
    throw EDatabaseError(NoLibraryMessage(files));
}

// Resolves one function of a table: `api.fn` gets the library's `fn`, typed as its prototype.
template <class TFunction> bool BindFunction(void* library, const char* name, TFunction& function)
{
    function = reinterpret_cast<TFunction>(FindSymbol(library, name));
    return function != nullptr;
}

} // namespace rowferry::db
