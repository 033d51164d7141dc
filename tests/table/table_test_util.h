#pragma once

// Shared by the table's tests: temporary folders, file contents, and recorders of events and
// notifications.

#include "table/csv_dataset.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::table::test {

// A folder of its own, removed with everything in it at the end of the test.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(std::string_view name) const { return FPath + "/" + std::string(name); }

private:
    std::string FPath;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, std::string_view bytes);

// The source-file settings: ";" as delimiter, the first line names the columns, the file must
// exist.
std::unique_ptr<TCsvDataSet> SourceTable(const std::string& path);
// A source table over dir's "in.csv" holding these bytes, opened.
std::unique_ptr<TCsvDataSet> OpenSource(const TTempDir& dir, std::string_view bytes);
// The profile-file settings: "," as delimiter, the first line names the columns, the file need
// not exist, the name "dbsrv".
std::unique_ptr<TCsvDataSet> ProfileTable(const std::string& path);

// Every record from First to EOF, each as its fields' AsString.
std::vector<std::vector<std::string>> Walk(TLineDataSet& table);
// The fields' AsString of the current record.
std::vector<std::string> CurrentValues(TLineDataSet& table);
std::vector<std::string> FieldNames(const TLineDataSet& table);
std::vector<int> FieldSizes(const TLineDataSet& table);

// Records the table's events by name, in the order they fire.
class TEventLog {
public:
    explicit TEventLog(TLineDataSet& table);
    std::vector<std::string> Take();

private:
    std::vector<std::string> FEvents;
};

// Records the notifications a view receives, by name (Scrolled with its distance, FieldChanged
// with the field's name). Like a real view it attaches itself to the table and detaches when it
// goes, unless the table went first.
class TObserverLog : public TDataObserver {
public:
    explicit TObserverLog(TLineDataSet& table);
    ~TObserverLog() override;
    TObserverLog(const TObserverLog&) = delete;
    TObserverLog& operator=(const TObserverLog&) = delete;

    void StateChanged() override { FLog.push_back("State"); }
    void DataChanged() override { FLog.push_back("Data"); }
    void Scrolled(int distance) override
    {
        FLog.push_back("Scrolled(" + std::to_string(distance) + ")");
    }
    void RecordChanged() override { FLog.push_back("Record"); }
    void FieldChanged(TField& field) override
    {
        FLog.push_back("Field(" + field.FieldName() + ")");
    }
    void LayoutChanged() override { FLog.push_back("Layout"); }
    void WritePendingInput() override { FLog.push_back("WritePending"); }
    void Settle() override { FLog.push_back("Settle"); }
    void DataSetDestroying() override
    {
        FLog.push_back("Destroying");
        FTable = nullptr;
    }
    std::vector<std::string> Take();

protected:
    TLineDataSet* FTable;

private:
    std::vector<std::string> FLog;
};

} // namespace rowferry::table::test

// Expects the statement to throw exactly this type (not a derived or base one) with this text.
#define EXPECT_THROW_MSG(statement, type, message)                                                 \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "no exception from " #statement;                                      \
        } catch (const type& error) {                                                              \
            EXPECT_EQ(typeid(error), typeid(type)) << #statement;                                  \
            EXPECT_EQ(std::string(error.what()), std::string(message)) << #statement;              \
        } catch (const std::exception& error) {                                                    \
            ADD_FAILURE() << "wrong exception type from " #statement ": " << error.what();         \
        }                                                                                          \
    } while (false)
