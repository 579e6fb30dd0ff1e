#pragma once
// The data record of a dynamic node of the navigation trees: a contract kind
// or an office. Static nodes carry none. The register print options use it
// for their kind items too.

#include <QMetaType>
#include <QString>

namespace qrv {

struct TNodeInfo {
    QString node_type;  // "TC" contract-kind node, "UF" office node
    QString val_str;    // "TC": TIP_CONTRATTO_COD of the kind
    int val_int = 0;    // "UF": UFFICIO_ID of the office

    bool operator==(const TNodeInfo&) const = default;
};

inline constexpr const char* kNodeTipoContratto = "TC";
inline constexpr const char* kNodeUfficio = "UF";

} // namespace qrv

Q_DECLARE_METATYPE(qrv::TNodeInfo)
