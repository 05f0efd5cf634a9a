#pragma once
// A fake desktop with the DAW in front, its project window and a Tracks area.

#include "tools/logic_driver/testing/FakeLogic.h"

namespace vesk::logic::fake
{
struct FakeProject
{
    explicit FakeProject (int visibleRows)
    {
        logic.addTracksArea (window, visibleRows);
        desktop.bringToFront (logic.app);
    }

    FakeDesktop desktop;
    FakeLogic logic { desktop };
    NodeRef window = logic.addProject();
};
} // namespace vesk::logic::fake
