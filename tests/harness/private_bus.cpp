// Private buses: a dbus-daemon of a test's own.

#include "private_bus.h"

#include <gio/gio.h>

PrivateBus::PrivateBus (const std::string &config)
{
  g_autofree char *guid = g_dbus_generate_guid ();
  std::string listen = std::string ("unix:abstract=sensorfind-test-") + guid;
  // The listening address is also the daemon's own DBUS_SYSTEM_BUS_ADDRESS, which services it
  // activates inherit.
  daemon_.emplace (
      Lines{ "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1",
             "--config-file=" + test_file (config), "--address=" + listen },
      listen);
  // Takes the address line off the output, so activated_output () starts after it; a timeout
  // leaves the address empty.
  address_ = daemon_->read_line (Clock::now () + START_TIMEOUT);
}

std::string
PrivateBus::unused_address ()
{
  g_autofree char *guid = g_dbus_generate_guid ();
  return std::string ("unix:path=") + g_get_tmp_dir () + "/sensorfind-no-bus-"
         + guid;
}

const char *
PrivateBus::pid () const
{
  return daemon_ ? daemon_->pid () : "";
}

Lines
PrivateBus::activated_output ()
{
  return daemon_ ? daemon_->lines_so_far () : Lines{};
}

void
PrivateBus::stop ()
{
  // Ends the daemon but keeps address_, so address () still names the stopped bus.
  daemon_.reset ();
}
