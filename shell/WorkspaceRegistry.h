#pragma once
// The one registry of the list windows the workspace can dock: a window name
// ("frmContratti", "frmUffici", "frmUtenti", ...) and the factory that makes
// the window. A node whose window is not registered shows the idle window.
//
// A list window joins by one line in RegisterListWindows (WorkspaceRegistry.cpp):
//
//     registry.add<TfrmUffici>(QStringLiteral("frmUffici"));
//
// T derives from ui::ListFrame and is constructible from a parent QWidget*.
// Besides ListFrame::OpenData (called after the filters are set), the
// registry picks up, when T has them:
//   - void SetupPopupMenu(const QString& tipoContratto): the contracts list's
//     new-contract menu for the selected kind;
//   - int FContrattoID: the envelope list's contract for a new envelope,
//     handed over before the list is opened.

#include "core/ui/ListFrame.h"

#include <QString>
#include <QStringList>
#include <concepts>
#include <functional>
#include <map>

namespace qrv {

class WorkspaceRegistry {
public:
    struct Entry {
        std::function<ui::ListFrame*(QWidget* parent)> create;
        std::function<void(ui::ListFrame&, const QString&)> setupPopupMenu;  // may be empty
        std::function<void(ui::ListFrame&, int)> handOverContract;           // may be empty
    };

    // The program's registry, filled by RegisterListWindows on first use.
    static WorkspaceRegistry& instance();

    void add(const QString& name, Entry entry);
    void remove(const QString& name);
    bool has(const QString& name) const;
    const Entry* find(const QString& name) const;
    QStringList names() const;

    // Makes the named window with the given parent; nullptr when the name is
    // not registered. The window always carries the registered name.
    ui::ListFrame* create(const QString& name, QWidget* parent) const;

    template <class T>
        requires std::derived_from<T, ui::ListFrame> && std::constructible_from<T, QWidget*>
    void add(const QString& name)
    {
        Entry e;
        e.create = [](QWidget* parent) -> ui::ListFrame* { return new T(parent); };
        if constexpr (requires(T& t, const QString& k) { t.SetupPopupMenu(k); })
            e.setupPopupMenu = [](ui::ListFrame& f, const QString& k) { static_cast<T&>(f).SetupPopupMenu(k); };
        if constexpr (requires(T& t) { t.FContrattoID = 0; })
            e.handOverContract = [](ui::ListFrame& f, int id) { static_cast<T&>(f).FContrattoID = id; };
        add(name, std::move(e));
    }

private:
    std::map<QString, Entry> entries_;
};

// The list of the program's list windows, one registration line each.
void RegisterListWindows(WorkspaceRegistry& registry);

} // namespace qrv
