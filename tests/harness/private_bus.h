// Private buses: a dbus-daemon of a test's own, which the commands of the
// test see as their system bus.

#pragma once

#include "processes.h"

#include <optional>
#include <string>

// A dbus-daemon of its own on an abstract socket, which needs no file and
// so leaves none behind. Services it activates see it as their system bus
// and write to its stdout.
class PrivateBus
{
public:
  // A bus of a configuration file of the tests' folder.
  explicit PrivateBus (const std::string &config);

  // Empty if the bus did not start.
  const std::string &
  address () const
  {
    return address_;
  }

  // A socket path that nothing listens on.
  static std::string unused_address ();

  const char *pid () const;
  // What the services it activated have written so far.
  Lines activated_output ();
  void stop ();

private:
  std::optional<Helper> daemon_;
  std::string address_;
};
