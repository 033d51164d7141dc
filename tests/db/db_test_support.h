#pragma once

// Helpers shared by the database component's tests.

#include "table/database_error.h"

#include <string>

// The message of the EDatabaseError that `action` throws, or a marker when it throws none.
template <class TAction> std::string DatabaseErrorOf(TAction action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.what();
    }
    return "<no EDatabaseError>";
}
