#pragma once
// One QApplication for a test program (widgets run offscreen).

namespace qrv::test {
void ensureApp();
}
