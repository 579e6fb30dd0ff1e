/*
 * Holds a reference to the data module, which must outlive it.
 */
#pragma once

namespace qrv {

class Tdm;

class TConfManager {
public:
    explicit TConfManager(Tdm& dm);
    ~TConfManager();

private:
    Tdm& dm_;
};

} // namespace qrv
