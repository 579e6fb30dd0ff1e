#include "core/ui/FieldView.h"

#include <QLineEdit>
#include <QTimer>

namespace qrv::ui {

void showTextFromStart(QLineEdit* field)
{
    const auto toStart = [field] {
        if (!field->hasFocus() && field->cursorPosition() != 0)
            field->setCursorPosition(0);
    };
    // Putting a text (even the same one again) moves the cursor to its end:
    // back to the start at once, and again when the change is over.
    QObject::connect(field, &QLineEdit::cursorPositionChanged, field, [field, toStart] {
        if (field->hasFocus() || field->cursorPosition() == 0)
            return;
        toStart();
        QTimer::singleShot(0, field, toStart);
    });
}

} // namespace qrv::ui
