#include "backend/gtk/main_loop.h"

#include <glib.h>

#include <utility>

namespace corvale {

void attach_to_glib_main_context(MainQueue& queue) {
  // One idle source per batch. g_idle_add attaches to the default context from any thread
  // and wakes it; the source never runs the closures itself, it asks the queue, which
  // refuses once the loop has ended.
  queue.set_waker([&queue] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<MainQueue*>(data)->run_pending();
          return G_SOURCE_REMOVE;
        },
        &queue, nullptr);
  });
}

void run_once_later(int priority, std::function<void()> fn) {
  using Closure = std::function<void()>;
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<Closure*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Closure(std::move(fn)), [](gpointer data) { delete static_cast<Closure*>(data); });
}

}  // namespace corvale
