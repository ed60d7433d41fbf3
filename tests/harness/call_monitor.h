// The call monitor: what the clients of a bus ask it, as a monitor of the
// bus sees it.

#pragma once

#include "processes.h"

#include <gio/gio.h>

#include <string>

// The match rules that other connections add on a bus, as a monitor of the
// bus sees their AddMatch calls: what a client asks the bus to send it
// beyond the replies to its calls.
class MatchRuleMonitor
{
public:
  explicit MatchRuleMonitor (const std::string &bus_address);
  ~MatchRuleMonitor ();
  MatchRuleMonitor (const MatchRuleMonitor &) = delete;
  MatchRuleMonitor &operator= (const MatchRuleMonitor &) = delete;

  // Every rule added since the monitor started, once the monitor has seen
  // all that the bus took before this call.
  Lines rules_added ();

private:
  static GDBusMessage *take_rule (GDBusConnection *, GDBusMessage *message,
                                  gboolean incoming, gpointer monitor);

  std::string bus_address_;
  GDBusConnection *monitor_ = nullptr;
  guint filter_ = 0;
  GMutex lock_;
  GCond added_;
  Lines rules_;
};
