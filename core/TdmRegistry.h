#pragma once
// Routines of the data module that belong to one area of the program; the
// data module inherits them, so they are called as dm->Name(...).

namespace qrv {

class TdmRegistry {
public:
};

} // namespace qrv
