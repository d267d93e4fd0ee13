#!/usr/bin/python3
"""NetworkManager as python3-dbusmock's template mocks it, on a bus of its
own, with the Metered property (NMMetered: 0 unknown, 1 yes, 2 no, 3
guess-yes, 4 guess-no) that the template lacks, added with AddProperty.

  networkmanager.py --control SOCKET [--metered N]

Prints the bus's address (for DBUS_SYSTEM_BUS_ADDRESS), then serves
commands on SOCKET (control.py): "set metered=N" changes the property with
SetProperty, "status" answers {"metered": N}. Ends the mock and the bus on
SIGTERM or SIGINT."""

import argparse
import ctypes
import os
import signal
import subprocess
import sys

import dbus
import dbusmock

from control import Control

NM = "org.freedesktop.NetworkManager"
NM_PATH = "/org/freedesktop/NetworkManager"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("--metered", type=int, default=0)
    args = parser.parse_args()

    bus = None
    mock = None

    def end(*_):
        for process in (mock, bus):
            if process:
                process.terminate()
                process.wait()
        sys.exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    # A bus of the session kind (anyone may own a name on it) that dies
    # with this script, so that a killed test harness leaves no daemon.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           preexec_fn=lambda: ctypes.CDLL(None).prctl(1, signal.SIGKILL))  # PR_SET_PDEATHSIG
    address = bus.stdout.readline().decode().strip()
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
    mock, _ = dbusmock.DBusTestCase.spawn_server_template("networkmanager", {}, stdout=subprocess.DEVNULL,
                                                          system_bus=True)
    manager = dbus.bus.BusConnection(address).get_object(NM, NM_PATH)
    manager.AddProperty(NM, "Metered", dbus.UInt32(args.metered), dbus_interface=dbusmock.MOCK_IFACE)
    control = Control(args.control)

    def handle(command, values):
        if command == "set":
            manager.SetProperty(NM_PATH, NM, "Metered", dbus.UInt32(int(values["metered"])),
                                dbus_interface=dbusmock.MOCK_IFACE)
        elif command != "status":
            raise ValueError(f"unknown command {command}")
        return {"metered": int(manager.Get(NM, "Metered", dbus_interface=dbus.PROPERTIES_IFACE))}

    print(address, flush=True)
    try:
        while True:
            control.serve(handle)
    finally:
        control.close()
        end()


if __name__ == "__main__":
    main()
