#!/usr/bin/python3
"""A StatusNotifierWatcher test peer on the session bus of DBUS_SESSION_BUS_ADDRESS.

It owns org.kde.StatusNotifierWatcher, and for every item that registers prints one JSON line with what
a tray host would show: {"registered": NAME, "title", "tooltip", "status", "itemIsMenu", "menu": [...]},
each menu entry {"id", "label", "type", "enabled", "toggle", "children"}. When an item's owner leaves
the bus it prints {"vanished": NAME}.

Commands on standard input, one a line: "click LABEL" clicks the menu entry with that label (dbusmenu
Event "clicked"), "activate X Y" left-clicks the icon, "dump" prints the first item again, "group LABEL N"
asks GetGroupProperties for that entry's id N times over and prints {"group": ENTRIES, "icon": BYTES} (the
entries answered, the bytes of the first one's icon-data), "own NAME" takes a bus name and prints
{"owned": NAME}.

Runs under the system's Python (python3-gi), whatever Python runs the test.
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = '''<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
</interface></node>'''

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # bus names, in order of registration
watches = []


def say(value):
    print(json.dumps(value), flush=True)


def call(name, path, interface, method, args, reply_type=None):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE, 5000, None)


def menu_entries(layout):
    """Flattens a dbusmenu layout (id, props, children) depth first, without the root."""
    out = []

    def walk(node):
        item_id, props, children = node
        out.append({'id': item_id, 'label': props.get('label'), 'type': props.get('type', 'standard'),
                    'enabled': props.get('enabled', True), 'toggle': props.get('toggle-state'),
                    'children': len(children)})
        for child in children:
            walk(child)

    for child in layout[2]:
        walk(child)
    return out


def describe(name):
    props = call(name, '/StatusNotifierItem', 'org.freedesktop.DBus.Properties', 'GetAll',
                 GLib.Variant('(s)', ('org.kde.StatusNotifierItem',)), '(a{sv})').unpack()[0]
    menu_path = props.get('Menu', '/')
    revision, layout = call(name, menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                            GLib.Variant('(iias)', (0, -1, [])), '(u(ia{sv}av))').unpack()
    tooltip = props.get('ToolTip')
    return {'registered': name, 'title': props.get('Title'), 'tooltip': tooltip[2] if tooltip else None,
            'status': props.get('Status'), 'itemIsMenu': props.get('ItemIsMenu'),
            'pixmaps': [[w, h, len(data), list(data[:4])] for (w, h, data) in props.get('IconPixmap', [])],
            'menuPath': menu_path, 'menu': menu_entries(layout)}


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        service = params.unpack()[0]
        # A service may be a bus name or an object path of the caller's.
        name = service if not service.startswith('/') else sender
        invocation.return_value(None)
        if name not in items:
            items.append(name)
            watches.append(Gio.bus_watch_name_on_connection(
                bus, name, Gio.BusNameWatcherFlags.NONE, None,
                lambda _c, gone: say({'vanished': gone})))
        GLib.idle_add(lambda: say(describe(name)) and False)
    elif method == 'RegisterStatusNotifierHost':
        invocation.return_value(None)
    else:
        invocation.return_dbus_error('org.freedesktop.DBus.Error.UnknownMethod', method)


def on_property(connection, sender, path, interface, name):
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', items)
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command, _, rest = line.strip().partition(' ')
    try:
        name = items[-1]
        if command == 'click':
            state = describe(name)
            entry = next(e for e in state['menu'] if e['label'] == rest)
            call(name, state['menuPath'], 'com.canonical.dbusmenu', 'Event',
                 GLib.Variant('(isvu)', (entry['id'], 'clicked', GLib.Variant('s', ''), 0)))
            say({'clicked': rest})
        elif command == 'activate':
            x, y = (int(v) for v in rest.split())
            call(name, '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'Activate', GLib.Variant('(ii)', (x, y)))
            say({'activated': [x, y]})
        elif command == 'dump':
            say(describe(name))
        elif command == 'group':
            label, _, count = rest.rpartition(' ')
            state = describe(name)
            entry = next(e for e in state['menu'] if e['label'] == label)
            answer = call(name, state['menuPath'], 'com.canonical.dbusmenu', 'GetGroupProperties',
                          GLib.Variant('(aias)', ([entry['id']] * int(count), [])), '(a(ia{sv}))').unpack()[0]
            say({'group': len(answer), 'icon': len(answer[0][1].get('icon-data', b'')) if answer else 0})
        elif command == 'own':
            owned = call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus', 'RequestName',
                         GLib.Variant('(su)', (rest, 4)), '(u)').unpack()[0]
            say({'owned': rest} if owned == 1 else {'error': f'RequestName answered {owned}'})
    except Exception as error:  # the test reads the failure from the output
        say({'error': str(error)})
    return True


node = Gio.DBusNodeInfo.new_for_xml(WATCHER)
bus.register_object('/StatusNotifierWatcher', node.interfaces[0], on_call, on_property, None)
Gio.bus_own_name_on_connection(bus, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                               lambda *_: say({'watching': True}), lambda *_: say({'error': 'name lost'}))
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN,
                  on_input)
loop = GLib.MainLoop()
loop.run()
