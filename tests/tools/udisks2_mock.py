'''UDisks2 mock template for python3-dbusmock (which ships none).

Run it with the template's file path:
    python3 -m dbusmock --system --template tests/tools/udisks2_mock.py
The main object /org/freedesktop/UDisks2 is an ObjectManager. Drives and
block devices are added through the methods of interface
"org.freedesktop.UDisks2.Mock" on that object; see tests/tools/README.md.
'''

import subprocess

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = 'org.freedesktop.UDisks2.Mock'
OBJECT_MANAGER_IFACE = 'org.freedesktop.DBus.ObjectManager'
BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'
FS_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_PREFIX = '/org/freedesktop/UDisks2/drives/'
BLOCK_PREFIX = '/org/freedesktop/UDisks2/block_devices/'

# (object path, method name) -> [error name, message, times left or -1,
# calls to let through first]
ERRORS = {}

# Block devices whose Unmount really unmounts their mount points.
REAL_MOUNTS = set()


def byte_string(text):
    '''A NUL-terminated byte string (ay), as UDisks2 sends paths.'''
    return dbus.Array([dbus.Byte(b) for b in text.encode('utf-8') + b'\0'], signature='y')


def mount_points(points):
    return dbus.Array([byte_string(p) for p in points], signature='ay')


def check_error(path, method):
    entry = ERRORS.get((str(path), method))
    if not entry:
        return
    name, message, times, skip = entry
    if skip > 0:
        entry[3] -= 1
        return
    if times > 0:
        entry[2] -= 1
        if entry[2] == 0:
            del ERRORS[(str(path), method)]
    raise dbus.exceptions.DBusException(message, name=name)


def emit_added(manager, path, interfaces):
    obj = mockobject.objects[path]
    props = dbus.Dictionary({i: dbus.Dictionary(obj.props[i], signature='sv') for i in interfaces},
                            signature='sa{sv}')
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}', [dbus.ObjectPath(path), props])


def emit_removed(manager, path, interfaces):
    manager.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                       [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])


def unmount(fs, options):
    check_error(fs.path, 'Unmount')
    points = fs.props[FS_IFACE].get('MountPoints', [])
    if len(points) == 0:
        raise dbus.exceptions.DBusException('Filesystem is not mounted',
                                            name='org.freedesktop.UDisks2.Error.NotMounted')
    if str(fs.path) in REAL_MOUNTS:
        for point in points:
            target = bytes(point).rstrip(b'\0').decode('utf-8')
            args = ['/usr/bin/umount'] + (['--lazy'] if options.get('force') else []) + [target]
            done = subprocess.run(args, capture_output=True, text=True)
            if done.returncode != 0:
                raise dbus.exceptions.DBusException(done.stderr.strip() or 'umount failed',
                                                    name='org.freedesktop.UDisks2.Error.DeviceBusy')
    fs.UpdateProperties(FS_IFACE, {'MountPoints': mount_points([])})


def eject(drive, options):
    check_error(drive.path, 'Eject')


def power_off(drive, options):
    check_error(drive.path, 'PowerOff')


def get_managed_objects(manager):
    check_error(manager.path, 'GetManagedObjects')
    prefix = MAIN_OBJ + '/'
    return dbus.Dictionary({dbus.ObjectPath(k): mockobject.objects[k].props
                            for k in mockobject.objects.keys()
                            if k.startswith(prefix) and (k.startswith(DRIVE_PREFIX) or k.startswith(BLOCK_PREFIX))},
                           signature='oa{sa{sv}}')


@dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
def get_property(obj, interface_name, property_name):
    '''Properties.Get of block devices, failing on demand ("Get:<name>").'''
    check_error(obj.path, 'Get:' + str(property_name))
    return mockobject.DBusMockObject.Get(obj, interface_name, property_name)


def add_filesystem_interface(obj, points):
    if FS_IFACE in obj.props:
        obj.props[FS_IFACE]['MountPoints'] = mount_points(points)
        return
    obj.AddProperties(FS_IFACE, {'MountPoints': mount_points(points), 'Size': dbus.UInt64(0)})
    obj.AddMethods(FS_IFACE, [('Unmount', 'a{sv}', '', unmount),
                              ('Mount', 'a{sv}', 's', lambda self, options: '')])


def load(mock, parameters):
    ERRORS.clear()
    REAL_MOUNTS.clear()
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4')})
    mock.AddMethod(OBJECT_MANAGER_IFACE, 'GetManagedObjects', '', 'a{oa{sa{sv}}}', get_managed_objects)


@dbus.service.method(MOCK_IFACE, in_signature='sa{sv}', out_signature='o')
def AddDrive(manager, name, properties):
    '''Adds drive DRIVE_PREFIX + name; properties override the defaults.'''
    path = DRIVE_PREFIX + name
    props = {
        'Vendor': dbus.String('Vendor'),
        'Model': dbus.String('Model'),
        'Serial': dbus.String(''),
        'ConnectionBus': dbus.String('usb'),
        'MediaCompatibility': dbus.Array([], signature='s'),
        'MediaRemovable': dbus.Boolean(True),
        'Removable': dbus.Boolean(True),
        'Ejectable': dbus.Boolean(True),
        'CanPowerOff': dbus.Boolean(True),
    }
    props.update(properties)
    manager.AddObject(path, DRIVE_IFACE, props, [('Eject', 'a{sv}', '', eject),
                                                 ('PowerOff', 'a{sv}', '', power_off)])
    emit_added(manager, path, [DRIVE_IFACE])
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='sssa{sv}', out_signature='o')
def AddBlock(manager, name, drive, device, properties):
    '''Adds block device BLOCK_PREFIX + name of drive (a path or "/") with
    device file device. properties may hold Block properties and, under the
    key "MountPoints" (as), give the block a Filesystem interface; the key
    "RealMount" (b) makes its Unmount really unmount those mount points.'''
    path = BLOCK_PREFIX + name
    props = {
        'Device': byte_string(device),
        'PreferredDevice': byte_string(device),
        'Drive': dbus.ObjectPath(drive),
        'HintSystem': dbus.Boolean(False),
        'ReadOnly': dbus.Boolean(False),
        'IdUsage': dbus.String('filesystem'),
        'IdType': dbus.String('ext4'),
    }
    points = None
    for key, value in properties.items():
        if key == 'MountPoints':
            points = [str(p) for p in value]
        elif key == 'RealMount':
            if value:
                REAL_MOUNTS.add(path)
        else:
            props[key] = value
    manager.AddObject(path, BLOCK_IFACE, props, [])
    block = mockobject.objects[path]
    block.methods.setdefault(dbus.PROPERTIES_IFACE, {})['Get'] = ('ss', 'v', '', get_property)
    interfaces = [BLOCK_IFACE]
    if points is not None:
        add_filesystem_interface(mockobject.objects[path], points)
        interfaces.append(FS_IFACE)
    emit_added(manager, path, interfaces)
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def AddFilesystem(manager, path, points):
    '''Gives an existing block device the Filesystem interface.'''
    add_filesystem_interface(mockobject.objects[path], [str(p) for p in points])
    emit_added(manager, path, [FS_IFACE])


@dbus.service.method(MOCK_IFACE, in_signature='oas', out_signature='')
def SetMountPoints(manager, path, points):
    '''Changes MountPoints and emits PropertiesChanged on the Filesystem.'''
    mockobject.objects[path].UpdateProperties(FS_IFACE, {'MountPoints': mount_points([str(p) for p in points])})


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveDevice(manager, path):
    '''Emits InterfacesRemoved with every interface of the object, then drops it.'''
    obj = mockobject.objects[path]
    interfaces = [i for i in obj.props.keys() if i.startswith('org.freedesktop.UDisks2.')]
    emit_removed(manager, path, interfaces)
    manager.RemoveObject(path)


@dbus.service.method(MOCK_IFACE, in_signature='osssii', out_signature='')
def SetError(manager, path, method, name, message, times, skip):
    '''After `skip` calls, the next `times` calls (every call when -1) of
    method on path fail with the D-Bus error name and message. Methods:
    Unmount, Eject, PowerOff, GetManagedObjects, and "Get:<property>" for
    property reads of a block device. An empty name clears the error.'''
    if not name:
        ERRORS.pop((str(path), str(method)), None)
        return
    ERRORS[(str(path), str(method))] = [str(name), str(message), int(times), int(skip)]
