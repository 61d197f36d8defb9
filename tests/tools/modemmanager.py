'''ModemManager mock template for python3-dbusmock

The manager object with org.freedesktop.DBus.ObjectManager and, through the
mock interface, modems with their "State" and "Enable" method:
  AddModem(name, state) -> path      a modem at /org/freedesktop/ModemManager1/Modem/<name>
  AddObject at any path for objects that are no modem
  FailEnable(path, count)            the next <count> Enable calls on path fail
Enable(true) moves a modem to state 6 (enabled), Enable(false) to 3
(disabled); each call is recorded in the mock's call log.
'''

import dbus
import dbus.service

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True
MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'

failures = {}


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [('ScanDevices', '', '', '')])


@dbus.service.method(MOCK_IFACE, in_signature='si', out_signature='o')
def AddModem(self, name, state):
    path = dbus.ObjectPath(MAIN_OBJ + '/Modem/' + name)
    self.AddObject(path, MODEM_IFACE, {'State': dbus.Int32(state)}, [
        ('Enable', 'b', '', 'objects["/org/freedesktop/ModemManager1"].EnableModem(self, args[0])'),
    ])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='oi', out_signature='')
def FailEnable(self, path, count):
    failures[str(path)] = count


def EnableModem(self, modem, value):
    path = modem.__dbus_object_path__
    left = failures.get(path, 0)
    if left > 0:
        failures[path] = left - 1
        raise dbus.exceptions.DBusException('modem refused', name='org.freedesktop.ModemManager1.Error.Core.Failed')
    modem.Set(MODEM_IFACE, 'State', dbus.Int32(6 if value else 3))


mockobject.DBusMockObject.EnableModem = EnableModem
