// A simulated notebook with the tray application on its disk, and the simulated user's hands on it.
#pragma once

#include "platform/sim/SimNotebook.h"
#include "tray/MainFrame.h"
#include "tray/TraySimProgram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace kdx::test
{

inline constexpr wchar_t kParametersKey64[] = L"SYSTEM\\CurrentControlSet\\services\\KDXSVC64\\Parameters";
inline constexpr wchar_t kParametersKey32[] = L"SYSTEM\\CurrentControlSet\\services\\KDXSVC32\\Parameters";

class CTraySim
{
  public:
    static constexpr int64_t kIdleTimeoutMs = 60000;

    explicit CTraySim(sim::SimNotebookOptions options = {})
        : m_pOwned(std::make_unique<sim::CSimNotebook>(std::move(options))), m_sim(*m_pOwned)
    {
        m_sim.AddProgram(TraySimProgram());
    }
    // The tray on a notebook of another fixture (the service's, say), which must outlive this one.
    explicit CTraySim(sim::CSimNotebook& notebook) : m_sim(notebook) { m_sim.AddProgram(TraySimProgram()); }

    sim::CSimNotebook& Sim() { return m_sim; }
    sim::CSimDesktop& Desktop() { return m_sim.Desktop(); }
    sim::CSimNotificationArea& Tray() { return m_sim.NotificationArea(); }

    void SetParameter(const wchar_t* name, uint32_t value, const wchar_t* key = kParametersKey64)
    {
        m_sim.Registry().WriteDword(key, name, value);
    }

    // Starts the tray as the signed-in user's program and waits until it waits for input; answers its
    // process, which later calls use.
    uint32_t Start()
    {
        m_pid = m_sim.StartUserProcess(std::wstring(L"\"") + kTrayImagePath + L"\"");
        EXPECT_NE(m_pid, 0u);
        WaitIdle(m_pid);
        return m_pid;
    }

    void WaitIdle(uint32_t pid = 0)
    {
        EXPECT_TRUE(Desktop().WaitForInputIdle(pid == 0 ? m_pid : pid, kIdleTimeoutMs))
            << "the tray did not come to wait for input";
    }

    bool Running() { return m_sim.IsProcessRunning(m_pid); }
    int ExitCode() { return m_sim.WaitProcess(m_pid); }

    CMainFrame* Frame()
    {
        return static_cast<CMainFrame*>(
            m_sim.Scheduler().ProcessGlobal(m_pid, reinterpret_cast<void**>(&g_pMainFrame)));
    }

    // Runs work on a thread of the tray's process (as the service watcher's thread calls into the frame),
    // while the user-interface thread waits, and waits until it is done and the tray is idle again.
    void InTray(const std::function<void(CMainFrame& frame)>& work)
    {
        sim::CSimScheduler& scheduler = m_sim.Scheduler();
        uint32_t thread = scheduler.Spawn(m_pid, "test work", [&] { work(*g_pMainFrame); });
        auto lock = scheduler.Lock();
        scheduler.BlockUntil(
            lock, [&] { return scheduler.IsThreadEnded(thread); }, std::nullopt,
            "the test's work in the tray");
        lock.unlock();
        WaitIdle();
    }

    std::optional<sim::SimTrayIcon> Icon() { return Tray().IconOf(m_pid); }

    // The user opens the icon's menu with a right click; answers it as it opened.
    sim::SimMenuView OpenMenu()
    {
        EXPECT_TRUE(Tray().RightClick(m_pid));
        WaitIdle();
        std::optional<sim::SimMenuView> menu = Desktop().OpenMenu();
        EXPECT_TRUE(menu.has_value()) << "no menu opened";
        return menu.value_or(sim::SimMenuView{});
    }

    // Opens the menu and chooses a command.
    void Choose(uint32_t command)
    {
        OpenMenu();
        std::string why;
        EXPECT_TRUE(Desktop().ChooseMenuItem(command, &why)) << why;
        WaitIdle();
    }

    void PressEscape()
    {
        std::string why;
        EXPECT_TRUE(Desktop().PressEscape(&why)) << why;
        WaitIdle();
    }

    // The Shell_NotifyIconW calls from the n-th on.
    std::vector<sim::SimNotifyIconCall> CallsSince(size_t n)
    {
        std::vector<sim::SimNotifyIconCall> calls = Tray().Calls();
        return std::vector<sim::SimNotifyIconCall>(
            calls.begin() + static_cast<std::ptrdiff_t>(std::min(n, calls.size())), calls.end());
    }

    uint32_t Pid() const { return m_pid; }

  private:
    std::unique_ptr<sim::CSimNotebook> m_pOwned;
    sim::CSimNotebook& m_sim;
    uint32_t m_pid = 0;
};

// Whether the item shows greyed in a menu as it opened; fails the test when the menu lacks it.
inline bool Greyed(const sim::SimMenuView& menu, uint32_t id)
{
    const sim::SimMenuItemView* item = menu.Find(id);
    EXPECT_NE(item, nullptr) << "the menu has no item " << id;
    return item != nullptr && item->grayed;
}

} // namespace kdx::test
