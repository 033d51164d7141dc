#pragma once

// A drop-down list bound to one column of the current record. It offers a fixed, sorted list of
// values and takes no free text; choosing an item stores it into the column at once. A stored
// value outside the items shows as an empty choice and stays in the record untouched.

#include "ui/field_data_link.h"

#include <QComboBox>

class TDataSource;

class TDBComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget* parent = nullptr);

    void SetDataSource(TDataSource* dataSource);
    void SetDataField(const std::string& name);
    // Replaces the offered values; they are kept sorted.
    void SetValues(QStringList values);
    TField* Field() const { return FLink.Field(); }

private:
    void ShowValue();
    void Chosen(int index);

    TFieldDataLink FLink;
};
