"""A stand-in for the desktop's notification service on the session bus it is started on:
owns org.freedesktop.Notifications, answers Notify with increasing ids and records every call
as one JSON line in the file given as its argument. The test drives the user's side through its
own interface, org.zarn.TestNotifications: Click(id) emits ActionInvoked(id, "default"),
Dismiss(id) emits NotificationClosed(id, 2). Prints "ready" once the name is owned.
Run with the system Python (python3-gi)."""

import json
import sys

from gi.repository import Gio, GLib

XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.zarn.TestNotifications">
    <method name="Click"><arg type="u" direction="in"/></method>
    <method name="Dismiss"><arg type="u" direction="in"/></method>
  </interface>
</node>"""

PATH = "/org/freedesktop/Notifications"
record_path = sys.argv[1]
next_id = [0]
loop = GLib.MainLoop()


def record(entry):
    with open(record_path, "a") as out:
        out.write(json.dumps(entry) + "\n")


def emit(connection, name, parameters):
    connection.emit_signal(None, PATH, "org.freedesktop.Notifications", name, parameters)


def on_call(connection, sender, path, interface, method, parameters, invocation):
    args = parameters.unpack()
    if method == "Notify":
        next_id[0] += 1
        app_name, replaces, icon, summary, body, actions, hints, timeout = args
        record({"call": "Notify", "id": next_id[0], "app_name": app_name, "replaces_id": replaces, "app_icon": icon,
                "summary": summary, "body": body, "actions": actions,
                "hints": dict(hints), "expire_timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
    elif method == "CloseNotification":
        record({"call": "CloseNotification", "id": args[0]})
        invocation.return_value(None)
        emit(connection, "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "zarn", "1", "1.2")))
    elif method == "Click":
        invocation.return_value(None)
        emit(connection, "ActionInvoked", GLib.Variant("(us)", (args[0], "default")))
    elif method == "Dismiss":
        invocation.return_value(None)
        emit(connection, "NotificationClosed", GLib.Variant("(uu)", (args[0], 2)))


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: loop.quit())
loop.run()
