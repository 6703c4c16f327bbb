#!/bin/sh
# Runs the command in a network namespace of its own that has only a loopback interface. The
# end-to-end tests' origin listens on a fixed port, and each case's X server and buses use
# abstract sockets: inside a namespace of its own a test shares neither with any other, so the
# tests can run side by side. The default route through loopback makes the desktop's network
# monitor see a network, as on a connected machine; nothing sent there leaves the namespace.
exec unshare --net -- sh -c 'ip link set lo up && ip route add default dev lo && exec "$0" "$@"' "$@"
