/*
 * Keeps a data module it does not own.
 */
#pragma once

namespace qrv {

class Tdm;

class TFileStorageManager {
public:
    explicit TFileStorageManager(Tdm& dm);
    ~TFileStorageManager();

private:
    Tdm& dm_;
};

} // namespace qrv
