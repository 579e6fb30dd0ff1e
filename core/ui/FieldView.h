#pragma once
// Fields that show a value: a value longer than the field is read from its
// beginning, whoever sets it (a look-up, a picker, a stored file's name).

class QLineEdit;

namespace qrv::ui {

// From now on, every text put into the field while the user is not typing
// in it is shown from its first character.
void showTextFromStart(QLineEdit* field);

} // namespace qrv::ui
