#pragma once
// Binds edits of a dialog to fields of a data set: load() copies the current
// row into the edits, store() copies the edits back (the set must be in edit
// or insert state). Empty texts are stored as null.

#include <QString>
#include <QVector>
#include <functional>

class QWidget;
class QLineEdit;
class QPlainTextEdit;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QDateEdit;

namespace qrv::db {

class DataSet;

// Dynamic properties set on every bound line edit and memo: the column it
// shows and the table of its data set.
inline constexpr const char* kBoundFieldProperty = "qrvBoundField";
inline constexpr const char* kBoundTableProperty = "qrvBoundTable";

class FieldBinder {
public:
    explicit FieldBinder(DataSet& ds) : ds_(ds) {}

    void bind(QLineEdit* edit, const QString& field);
    void bind(QPlainTextEdit* edit, const QString& field);
    // A yes/no flag stored as "S" / "N".
    void bind(QCheckBox* box, const QString& field, const QString& on = QStringLiteral("S"),
              const QString& off = QStringLiteral("N"));
    // The field's value is the item data (or the text when an item has none).
    // A stored value the list lacks is shown as an item of its own and
    // stored back as it was until the user picks another.
    void bind(QComboBox* combo, const QString& field);
    void bind(QSpinBox* spin, const QString& field);
    // Amount fields bind themselves through bindCustom: they read typed
    // amounts without the locale and keep a loaded value whole.
    void bind(QDateEdit* edit, const QString& field);
    // Any other edit: how to load and how to store.
    void bindCustom(const QString& field, std::function<void(const QVariant&)> load,
                    std::function<QVariant()> store);

    void load();
    void store();
    // Empties every bound edit, as for a row of nulls; the row is untouched.
    void clear();
    // Read-only look-ups are loaded but never stored.
    void setReadOnly(const QString& field);

private:
    struct Binding {
        QString field;
        std::function<void(const QVariant&)> load;
        std::function<QVariant()> store;
        bool readOnly = false;
    };
    DataSet& ds_;
    QVector<Binding> bindings_;
};

} // namespace qrv::db
