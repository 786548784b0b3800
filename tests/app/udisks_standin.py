#!/usr/bin/python3
# A stand-in for the UDisks2 service, for the program's tests: it owns org.freedesktop.UDisks2 on a private
# message bus that the test started, lists the block devices it was given, and answers Block.OpenForBackup
# by opening a file of the test's (a card image standing in for the device) read-only and handing the
# descriptor over the bus, as the real service does after polkit has said yes. Devices named with --refuse
# answer as the real service does when polkit says no.
#
#   udisks_standin.py --address ADDRESS --device sdb1=/path/card.img [--device ...] [--refuse sdc]
#
# Prints "ready" on its own line once the name is owned; ends when the bus goes or on SIGTERM.
import argparse
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.UDisks2"
MANAGER_PATH = "/org/freedesktop/UDisks2/Manager"
BLOCK_PREFIX = "/org/freedesktop/UDisks2/block_devices/"
BLOCK_INTERFACE = "org.freedesktop.UDisks2.Block"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"


def escape(name):
    # Object path elements take letters, digits and '_'; the service writes every other byte as _XX.
    return "".join(c if (c.isascii() and c.isalnum()) or c == "_" else "_%02x" % ord(c) for c in name)


class Manager(dbus.service.Object):
    def __init__(self, bus, paths):
        super().__init__(bus, MANAGER_PATH)
        self.paths = paths

    @dbus.service.method("org.freedesktop.UDisks2.Manager", in_signature="a{sv}", out_signature="ao")
    def GetBlockDevices(self, options):
        return dbus.Array([dbus.ObjectPath(p) for p in self.paths], signature="o")


class Block(dbus.service.Object):
    def __init__(self, bus, name, image, refuse):
        super().__init__(bus, BLOCK_PREFIX + escape(name))
        self.device = "/dev/" + name
        self.image = image
        self.refuse = refuse

    @dbus.service.method(BLOCK_INTERFACE, in_signature="a{sv}", out_signature="h")
    def OpenForBackup(self, options):
        if self.refuse:
            raise dbus.exceptions.DBusException("Not authorized to perform operation",
                                                name="org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")
        fd = os.open(self.image, os.O_RDONLY | os.O_CLOEXEC)
        try:
            return dbus.types.UnixFd(fd)  # a copy goes into the message
        finally:
            os.close(fd)

    @dbus.service.method(PROPERTIES_INTERFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == BLOCK_INTERFACE and name == "Device":
            return dbus.Array([dbus.Byte(b) for b in self.device.encode() + b"\0"], signature="y")
        raise dbus.exceptions.DBusException("No such property " + name,
                                            name="org.freedesktop.DBus.Error.UnknownProperty")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--device", action="append", default=[], help="NAME=IMAGE")
    parser.add_argument("--refuse", action="append", default=[], help="NAME")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda connection: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)

    objects = []
    for entry in args.device:
        name, _, image = entry.partition("=")
        objects.append(Block(bus, name, image, refuse=False))
    for name in args.refuse:
        objects.append(Block(bus, name, "/dev/null", refuse=True))
    objects.append(Manager(bus, [o.__dbus_object_path__ for o in objects if isinstance(o, Block)]))
    owned = dbus.service.BusName(SERVICE, bus, do_not_queue=True)

    print("ready", flush=True)
    loop.run()
    del owned


if __name__ == "__main__":
    sys.exit(main())
