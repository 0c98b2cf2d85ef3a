#include "workbench.h"

#include "app.h"

namespace corvale {

void refresh_taskbar_progress(App& /*app*/, AppWindow& /*window*/) {
  // The launcher progress arrives with the downloads feature; callers already call here.
}

}  // namespace corvale
