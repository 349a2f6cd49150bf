// The command-state table of a frame: for each command of T::kUpdateUIMap (in its order) whether it can be
// chosen. All start enabled. When a popup menu of the frame opens (WM_INITMENUPOPUP), each popup-menu entry's
// state is written into it: a disabled command becomes disabled and greyed, an enabled one enabled and
// unchecked; items outside the table keep the state the resource gives them.
#pragma once

#include "platform/Desktop.h"

#include <vector>

inline constexpr uint32_t kUpdUiMenuPopup = 0x0001;

struct UpdateUIEntry
{
    uint32_t id;
    uint32_t type; // kUpdUiMenuPopup
};

template <class T> class CUpdateUI
{
  public:
    CUpdateUI()
    {
        for (const UpdateUIEntry& entry : T::kUpdateUIMap)
        {
            m_states.push_back(State{entry, true});
        }
    }

    bool UIEnable(uint32_t id, bool enable)
    {
        for (State& state : m_states)
        {
            if (state.entry.id == id)
            {
                state.enabled = enable;
                return true;
            }
        }
        return false;
    }

    bool UIIsEnabled(uint32_t id) const
    {
        for (const State& state : m_states)
        {
            if (state.entry.id == id)
            {
                return state.enabled;
            }
        }
        return false;
    }

    // For WM_INITMENUPOPUP: the menu in wParam is about to open.
    void UIUpdateMenu(kdx::IDesktop& desktop, kdx::HMenu menu) const
    {
        using namespace kdx;
        for (const State& state : m_states)
        {
            if ((state.entry.type & kUpdUiMenuPopup) == 0)
            {
                continue;
            }
            desktop.EnableMenuItem(menu, state.entry.id,
                                   kMfByCommand | (state.enabled ? kMfEnabled : kMfDisabled | kMfGrayed));
            desktop.CheckMenuItem(menu, state.entry.id, kMfByCommand | kMfUnchecked);
        }
    }

  private:
    struct State
    {
        UpdateUIEntry entry;
        bool enabled;
    };
    std::vector<State> m_states;
};
