#pragma once

#include "../ui/WindowHelpers.h"

#include <memory>

// One test's main window, opened as Run opens it (up, focused, activated
// once) on whatever register the test has made; it goes with its
// application object when the test ends. It stands for the window itself:
// W->grSpisok, Click(W->btbDob), QVERIFY(W) (false when the window never
// became active).
class WindowFixture
{
public:
    WindowFixture() : m_window(WindowHelpers::OpenWindow(m_application)) {}
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    TfrmStudreg *operator->() const { return m_window; }
    operator TfrmStudreg *() const { return m_window; }

private:
    std::unique_ptr<TApplication> m_application;
    TfrmStudreg *m_window;
};
